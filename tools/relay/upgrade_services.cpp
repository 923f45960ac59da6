/*
 * Fills one service table for update checks, handing each service its folder; the programs
 * services receive only the signing key out of the faults, while the other services receive the
 * whole set.
 */
#include "tools/relay/upgrade_services.h"

#include "tools/relay/plugins2_service.h"
#include "tools/relay/plugins_list_service.h"
#include "tools/relay/programs_service.h"
#include "tools/relay/translations_service.h"

namespace standin {

void add_upgrade_services(mux_service_table& services, const std::string& plugins_folder,
                          const std::string& programs_folder, const upgrade_faults& faults) {
  add_plugins_list_service(services, plugins_folder, faults);
  add_plugins2_service(services, plugins_folder, faults);
  add_programs_services(services, programs_folder, faults.signing_key_pem);
  add_translations_service(services, programs_folder, faults);
}

}  // namespace standin
