// SHA-256 (OpenSSL's EVP interface) as lower-case hex.
#pragma once

#include <string>
#include <string_view>

namespace farm {

std::string Sha256Hex(std::string_view data);

}  // namespace farm
