/*
 * Answers whether the current user owns the active login session on seat0. A missing seats folder
 * short-circuits the question to yes, and an atomic flag limits the log line about it to one per
 * instance.
 */
#include "session/console_presence.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

#include "log/errlog.h"

namespace qor_tesna {

console_presence::console_presence(std::string seats_folder) : m_seats_folder(std::move(seats_folder)) {}

bool console_presence::user_on_console() {
  if (::access(m_seats_folder.c_str(), F_OK) != 0) {
    if (!m_told_absent.exchange(true))
      vopa::errlog("user_on_console").log(0, "systemd-logind is not running: counting the user as on the console");
    return true;
  }
  char* session = nullptr;
  uid_t uid = 0;
  // A failed query returns a negative result, which is tested first: uid would still be 0 and
  // match a process run by root.
  const int result = ::sd_seat_get_active("seat0", &session, &uid);
  std::free(session);
  return result >= 0 && uid == ::getuid();
}

console_presence& system_console() {
  static console_presence instance;
  return instance;
}

}  // namespace qor_tesna
