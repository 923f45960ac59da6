#pragma once

#include <string>
#include <vector>

#include "notification/notification.h"
#include "runtime/refc_obj.h"
#include "runtime/vopa_api.h"

namespace qor_console {

// What the start-up leaves for the sessions.
struct startup_state {
  // Every argument of every source ("app_args").
  std::vector<std::string> arguments;
  // The status notification writer, shared by all sessions.
  vopa::refc_obj<qor_tesna::notification_i> notification;
};

// The start-up configuration in the application's order: the view "config"
// and its loader, "configuration.ini", the branch file, the resource
// argument files, the program's arguments (without the program path), the
// session options, the stored grids, then the notification writer. Then the
// plug-in host over host_table, the host runtime table that plug-ins bind to,
// with the "connect" component's settings; before any session exists.
startup_state load_startup_configuration(const std::vector<std::string>& program_arguments,
                                         vopa_api_t* host_table);

// The grid a session is for: the one "--grid-conf" names, else the grid of
// "configuration.ini".
std::string session_grid(const std::vector<std::string>& arguments);

}  // namespace qor_console
