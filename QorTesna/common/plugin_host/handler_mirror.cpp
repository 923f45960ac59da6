/*
 * Keeps a readable copy of the handler registrations in the configuration tree; write and erase
 * share one path function, so an erase hits exactly what the write made.
 */
#include "plugin_host/handler_mirror.h"

#include <algorithm>

#include "config/configuration.h"

namespace qor_tesna::plugin_v4 {

std::string handler_mirror_path(const std::string& full, bool wildcard) {
  std::string member = full;
  // As a wildcard, "a.b" becomes "callbacks.a_b*".
  std::replace(member.begin(), member.end(), '.', '_');
  if (wildcard) member += '*';
  return "callbacks." + member;
}

void handler_mirror_write(const std::string& full, bool wildcard) {
  configuration_simple("")->set(handler_mirror_path(full, wildcard), full);
}

void handler_mirror_erase(const std::string& full, bool wildcard) {
  configuration_simple("")->erase(handler_mirror_path(full, wildcard));
}

}  // namespace qor_tesna::plugin_v4
