#pragma once

#include <string>

namespace x11 {

// True when this process's login session is the active session of the
// console seat ("seat0"), as logind reports it over D-Bus. This process's
// session is the one logind finds for its process id, else the one that
// XDG_SESSION_ID names. When logind cannot tell (no bus, no logind, no
// session), logs why under "running_as_console_user" and answers false.
//
// bus_address: the D-Bus address to ask logind on; empty for the system bus.
bool running_as_console_user(const std::string& bus_address = "");

}  // namespace x11
