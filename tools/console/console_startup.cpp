#include "tools/console/console_startup.h"

#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "config_init/resource_folder.h"

namespace qor_console {

startup_state load_startup_configuration(const std::vector<std::string>& program_arguments) {
  using qor_tesna::resource_folder;
  vopa::refc_obj<qor_tesna::configuration_i> config = qor_tesna::configuration_simple("config");
  qor_tesna::configuration_init loader(config);
  loader.read_conf(resource_folder("conf") + "configuration.ini");
  loader.read_branch(resource_folder("conf_static") + "branch.txt");
  const bool installed = qor_tesna::is_installed_program();
  if (!installed) loader.read_cmdline_file(resource_folder("conf") + "cmdline.txt", true);
  if (!loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline.txt", true) && !installed)
    loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline_desk.txt", true);
  startup_state state;
  state.arguments = program_arguments;
  loader.read_cmdline(state.arguments, false);
  loader.check_cmdline(&state.arguments);
  loader.grid_read();
  state.notification = qor_tesna::create_notification(state.arguments);
  return state;
}

std::string session_grid(const std::vector<std::string>& arguments) {
  std::string grid;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--grid-conf") grid = arguments[++i];
  if (!grid.empty()) return grid;
  return qor_tesna::configuration_simple("config")->get("config.grid_conf");
}

}  // namespace qor_console
