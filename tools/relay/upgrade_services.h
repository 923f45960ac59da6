#pragma once

#include <string>

#include "tools/relay/mux_service.h"
#include "tools/relay/upgrade_faults.h"

namespace standin {

// The services a client's update check talks to: "PLUGINS_LIST" and
// "PLUGINS2" from the plug-in folder, "PROGRAMS_LIST", "PROGRAMS" and
// "TRANSLATIONS" from the program folder; an empty folder has nothing to
// offer (plugins_list_service.h, plugins2_service.h, programs_service.h,
// translations_service.h).
void add_upgrade_services(mux_service_table& services, const std::string& plugins_folder,
                          const std::string& programs_folder, const upgrade_faults& faults = {});

}  // namespace standin
