/*
 * Builds the state that sessions start from: configuration sources are read into the shared
 * "config" view, then the notification writer is made, and the plug-in host is started last. The
 * session_grid() fallback reads that same view, so load_startup_configuration() has to run first.
 */
#include "tools/console/console_startup.h"

#include "chat/chat_session.h"
#include "config/configuration.h"
#include "config_init/builtin_info.h"
#include "config_init/configuration_init.h"
#include "config_init/resource_folder.h"
#include "host_hooks/chat_plugin_seam.h"
#include "host_hooks/host_hooks.h"
#include "plugin_host/connect_settings.h"
#include "qor_tesna_plugin/plugin_def.h"

namespace qor_console {

namespace {

// The plug-ins each session waits for before it counts them as running.
const char* const not_running_handlers[] = {"talk", nullptr};

}  // namespace

startup_state load_startup_configuration(const std::vector<std::string>& program_arguments,
                                         vopa_api_t* host_table) {
  using qor_tesna::resource_folder;
  vopa::refc_obj<qor_tesna::configuration_i> config = qor_tesna::configuration_simple("config");
  qor_tesna::configuration_init loader(config);
  loader.read_conf(resource_folder("conf") + "configuration.ini");
  loader.read_branch(resource_folder("conf_static") + "branch.txt");
  const bool installed = qor_tesna::is_installed_program();
  // Only a program that is not installed reads this file.
  if (!installed) loader.read_cmdline_file(resource_folder("conf") + "cmdline.txt", true);
  // The desk file is a fallback: it is read only when custom_cmdline.txt could not be read and the
  // program is not installed.
  if (!loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline.txt", true) && !installed)
    loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline_desk.txt", true);
  startup_state state;
  state.arguments = program_arguments;
  loader.read_cmdline(state.arguments, false);
  loader.check_cmdline(&state.arguments);
  loader.grid_read();
  state.notification = qor_tesna::create_notification(state.arguments);

  // The handler list and the chat registration are both set before the plug-in host starts.
  plugin_abi::g_not_running_handlers = not_running_handlers;
  // The session's chat lines ("chat.append") go to the built-in chat.
  qor_tesna::plugin_v4::chat_plugin_registration() = &qor_tesna::plugin_v4::register_chat_plugin;
  qor_tesna::plugin_def::startup(host_table, installed);
  plugin::connect_settings(&plugin_connect::info_packet);
  return state;
}

std::string session_grid(const std::vector<std::string>& arguments) {
  std::string grid;
  // A later "--grid-conf" replaces an earlier one, and one at the very end without a value is
  // ignored.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--grid-conf") grid = arguments[++i];
  if (!grid.empty()) return grid;
  return qor_tesna::configuration_simple("config")->get("config.grid_conf");
}

}  // namespace qor_console
