#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/refc_obj.h"

namespace qor_tesna {

// The status notification writer: a program that started this one follows
// the session's progress through the files it named on the command line.
// "--notification-file" gets one line "<state> <value>" per state change;
// the "--notification-slot" file always holds one line with the latest
// status as URL-encoded fields. Created once at start-up and shared by all
// sessions; callable from any thread, each call writes one whole line. No
// failure reaches the caller: what cannot be written is left out.
class notification_i : public virtual vopa::refc_obj_class {
 public:
  // Appends "<state> <value>\n" to the notification file; nothing without one.
  virtual void write_state(unsigned long long state, unsigned long long value) = 0;
  // Whether a slot file is open; callers build statuses only then.
  virtual bool slot_enabled() = 0;
  // Replaces the slot file's line by the slot fields, "time" and these
  // fields; nothing when the slot is not enabled.
  virtual void write_status(const std::map<std::string, std::string>& fields) = 0;
};

// Builds the writer from the collected program arguments ("app_args"):
// opens the files named after "--notification-file" and "--notification-slot"
// and writes the status "start" to the slot. Files that cannot be opened are
// logged (area "notifications") and left out; a slot argument without a
// name, or whose file cannot be opened, ends the walk: no later argument is
// looked at and no "start" is written.
vopa::refc_obj<notification_i> create_notification(const std::vector<std::string>& arguments);

}  // namespace qor_tesna
