/*
 * Hashes the bytes with OpenSSL's one-shot EVP digest and writes each digest byte as two
 * lower-case hex digits, 64 characters in all.
 */
#include "foundation/sha256.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace farm {

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace farm
