// Grid configuration names come from relay handshakes and configuration
// files and become one component of a settings key: the normalised name is
// never empty, holds only letters, digits, '-', '.' and single blanks, has no
// blank before a dot and no dot or blank at either end, and normalising it
// again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "conn/connection_def.h"

namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ' ';
}

bool normalised(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.front() == '.' || name.back() == ' ' ||
      name.back() == '.')
    return false;
  for (char c : name)
    if (!allowed(c)) return false;
  return name.find("  ") == std::string::npos && name.find(" .") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  vopa::connection_def::fix_reg_conf(name);
  if (!normalised(name)) __builtin_trap();
  std::string again = name;
  vopa::connection_def::fix_reg_conf(again);
  if (again != name) __builtin_trap();
  return 0;
}
