/*
 * Takes the lock file beside a restore file, in one attempt or by retrying until it succeeds. Both
 * public functions append ".lock" to the path and share one helper, which gives an empty handle on
 * failure. The single attempt logs and returns that failure; the waiting form turns it into
 * another round.
 */
#include "session/session_lock.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "session/console_presence.h"

namespace qor_tesna {
namespace {

// One attempt without a word in the log: the lock, or an empty handle with
// the system's reason in *error.
vopa::object<vopa::lock_file> try_lock(const std::string& lock_path, std::string* holder,
                                       std::string* error) {
  auto lock = std::make_unique<vopa::lock_file>(lock_path);
  // The reason is read before locked_by, whose own system calls could overwrite it.
  if (!lock->locked()) {
    *error = vopa::system_error_string();
    if (holder) *holder = lock->locked_by();
    return {};
  }
  // Created 0664 less the umask; only this user reads it.
  if (::chmod(lock_path.c_str(), 0600) != 0)
    vopa::errlog("lock_session").log(0, vopa::format("failed to chmod on sessions lock: %1%", vopa::system_error_string()));
  return vopa::object<vopa::lock_file>(lock.release());
}

}  // namespace

vopa::object<vopa::lock_file> lock_session(const std::string& path, std::string* holder) {
  const std::string lock_path = path + ".lock";
  vopa::errlog log("lock_session");
  log.log(0, vopa::format("creating session lock %1%", lock_path));
  std::string error;
  vopa::object<vopa::lock_file> lock = try_lock(lock_path, holder, &error);
  if (!lock) log.log(0, vopa::format("failed to lock session: %1%", error));
  return lock;
}

vopa::object<vopa::lock_file> session_lock_wait::wait(const std::string& path, const std::string& area,
                                                      std::string* holder) const {
  const std::string lock_path = path + ".lock";
  vopa::errlog log(area.c_str());
  log.log(0, vopa::format("creating session lock %1%", lock_path));
  long long delay = first_delay_ms;
  long long waited = 0;
  long long next_report = 0;
  for (;;) {
    // With wait_for_console off, neither console check runs. Off the console no attempt is made,
    // so who stays empty and holder receives "".
    const bool console = !wait_for_console || (on_console ? on_console() : system_console().user_on_console());
    std::string error;
    std::string who;
    if (console) {
      vopa::object<vopa::lock_file> lock = try_lock(lock_path, &who, &error);
      if (lock) return lock;
    }
    if (holder) *holder = who;
    // waited adds up the requested pauses only. With the defaults the first failed round reports
    // at 0 and the next report comes after 15 pauses: 500 + 1000 + ... + 7500 = 60000.
    if (waited >= next_report) {
      log.log(0, vopa::format("cannot lock session: %1% %2%", who, console ? "" : "not on console"));
      next_report = waited + log_every_ms;
    }
    if (pause) {
      pause(delay);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    waited += delay;
    delay = std::min(delay + delay_step_ms, max_delay_ms);
  }
}

}  // namespace qor_tesna
