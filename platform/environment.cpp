/*
 * Copies a getenv result into a string, mapping null to empty.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace platform
