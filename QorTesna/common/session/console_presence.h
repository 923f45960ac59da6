#pragma once

#include <atomic>
#include <string>

namespace qor_tesna {

// Whether the user sits at this computer: the user's login session is the
// active one on seat0, as systemd-logind reports it. "--wait-for-console"
// holds a restored session back until then, so that it does not resume
// while someone else is at the screen.
//
// Where logind does not run (containers, build machines) there is no seat
// to ask: the user counts as on the console, and the log says so once.
class console_presence {
 public:
  // logind keeps the seats folder while it runs.
  explicit console_presence(std::string seats_folder = "/run/systemd/seats/");

  bool user_on_console();

 private:
  const std::string m_seats_folder;
  std::atomic<bool> m_told_absent{false};
};

// The process's one instance.
console_presence& system_console();

}  // namespace qor_tesna
