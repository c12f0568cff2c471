#include "foundation/tool.h"

#include <cstdio>

namespace farm {

void WriteReport(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace farm
