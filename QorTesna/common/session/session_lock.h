#pragma once

#include <functional>
#include <string>

#include "files/lock_file.h"
#include "runtime/object.h"

namespace qor_tesna {

// The lock beside a restore file (its path + ".lock", mode 0600): while a
// program holds it, no other program resumes the same session, and its
// holder's process id tells who has it. Releasing the last handle deletes
// the lock file.

// Takes the lock for the restore file at path; an empty handle when another
// holds it (holder, when given, then receives that holder's process id or
// ""). Logs under "lock_session".
vopa::object<vopa::lock_file> lock_session(const std::string& path, std::string* holder);

// Waits for the lock of a restore file as a second program started on the
// same file must: rounds of "on the console? then try the lock", with a
// pause after each failed round that starts at first_delay_ms and grows by
// delay_step_ms up to max_delay_ms. The wait is reported on the first failed
// round and then once per log_every_ms of waiting. There is no limit: the
// session cannot start without its lock.
class session_lock_wait {
 public:
  long long first_delay_ms = 500;
  long long delay_step_ms = 500;
  long long max_delay_ms = 10000;
  long long log_every_ms = 60000;
  // Without it the user always counts as on the console.
  bool wait_for_console = false;
  // Whether the user is on the console; by default systemd-logind's word.
  std::function<bool()> on_console;
  // Pauses for ms; by default the thread sleeps.
  std::function<void(long long ms)> pause;

  // Holds the lock when it returns; area is the log area of the waiting.
  vopa::object<vopa::lock_file> wait(const std::string& path, const std::string& area,
                                     std::string* holder) const;
};

}  // namespace qor_tesna
