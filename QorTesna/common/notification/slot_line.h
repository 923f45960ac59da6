#pragma once

#include <string>

#include "http/cgi_params.h"

namespace qor_tesna {

// The "--notification-slot" argument: "&"-separated, "="-joined, URL-encoded
// pairs. Its "name" field is the slot file's path; the other fields, with
// "pid" added, go into every line of the slot file.
struct slot_argument {
  std::string path;            // empty: no slot (and no fields)
  vopa::cgi_param_map fields;  // without "name"; with "pid" when path is set
};

slot_argument parse_slot_argument(const std::string& text, long pid);

// One line of the slot file, line feed included: the slot fields, "time"
// and then each status field whose key is not taken yet (so "time", "pid"
// and the slot fields are the writer's own), as "&"-separated pairs in key
// order, keys and values URL-encoded (letters, digits and "_" kept, a blank
// as "+"). The encoding leaves no line feed inside the line.
std::string slot_line(const vopa::cgi_param_map& slot_fields, long time,
                      const vopa::cgi_param_map& status);

}  // namespace qor_tesna
