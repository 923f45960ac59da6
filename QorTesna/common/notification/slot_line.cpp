/*
 * Parses the slot argument into a path and fields, then merges those fields into each status line.
 */
#include "notification/slot_line.h"

#include <utility>

namespace qor_tesna {

slot_argument parse_slot_argument(const std::string& text, long pid) {
  slot_argument slot;
  vopa::cgi_param_map fields = vopa::cgi_parse_param(text, '&', '=');
  auto name = fields.find("name");
  if (name == fields.end() || name->second.empty()) return slot;
  slot.path = std::move(name->second);
  fields.erase(name);
  // Replaces a "pid" the argument brought: "name=s1&id=7" with pid 42 gives path "s1" and fields
  // id=7, pid=42.
  fields["pid"] = std::to_string(pid);
  slot.fields = std::move(fields);
  return slot;
}

std::string slot_line(const vopa::cgi_param_map& slot_fields, long time,
                      const vopa::cgi_param_map& status) {
  vopa::cgi_param_map line = slot_fields;
  // Assigned, so it replaces a "time" among the slot fields.
  line["time"] = std::to_string(time);
  line.insert(status.begin(), status.end());  // keeps the keys already there
  return vopa::cgi_get_param(line, vopa::urlencode_strict) + "\n";
}

}  // namespace qor_tesna
