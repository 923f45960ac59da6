/*
 * Accepts a plain file name only, refusing empty ones, path separators and embedded NULs.
 */
#include "relay/upgrade_file_name.h"

namespace vopa {

bool upgrade_file_name_ok(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace vopa
