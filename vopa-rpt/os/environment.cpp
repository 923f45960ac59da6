/*
 * Turns the environment list into a map sorted by name; a null list gives an empty map.
 */
#include "os/environment.h"

#include <cstring>

extern char** environ;

namespace vopa {

std::map<std::string, std::string> environment_map(const char* const* entries) {
  std::map<std::string, std::string> variables;
  for (; entries && *entries; ++entries) {
    const char* entry = *entries;
    const char* equals = std::strchr(entry, '=');
    if (!equals) {
      variables.emplace(entry, "");
      continue;
    }
    // emplace leaves a name that is already present untouched, so the first duplicate wins.
    // "A=b=c" gives A the value "b=c".
    variables.emplace(std::string(entry, equals), std::string(equals + 1));
  }
  return variables;
}

std::map<std::string, std::string> get_environment() { return environment_map(environ); }

}  // namespace vopa
