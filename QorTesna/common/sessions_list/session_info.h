#pragma once

#include <string>

#include "runtime/refc_obj.h"

namespace qor_tesna {

// What the sessions-list updater knows of one session id.
struct session_info : public vopa::refc_obj_class {
  std::string code;        // the session code, "" while unknown
  std::string path;        // the local session's state path, "" when none
  bool local = false;      // the session runs in this process
  bool listed = false;     // the server lists the id; details asked or received
  bool continued = false;  // the local session was continued
  long long created_on = 0;  // wall-clock ms when the entry was made
  int status = 0;          // status code (status_text.h)
};

}  // namespace qor_tesna
