#include "app_startup/app_startup.h"

#include "config/configuration.h"
#include "config_init/builtin_info.h"
#include "config_init/configuration_init.h"
#include "config_init/instance_folder.h"
#include "config_init/resource_folder.h"
#include "host_hooks/host_hooks.h"
#include "platform/user_temp_dir.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "host_hooks/chat_plugin_seam.h"
#include "plugin_host/connect_settings.h"
#include "session/session.h"
#include "session/trace_header.h"
#include "startup/init.h"

namespace qor_tesna {
namespace {

// The plug-ins each session waits for before it counts them as running.
const char* const not_running_handlers[] = {"talk", nullptr};

// The log file and this run's working folder, in the user's private folder.
void claim_instance(started_app& app) {
  const std::string folder = platform::user_temp_dir();
  if (!folder.empty()) vopa::errlog::set_log_file(folder + "/trace.out");
  dump_trace_header();
  if (folder.empty()) return;
  app.instance = std::make_unique<vopa::lock_instance>(folder);
  if (app.instance->locked()) set_loc_instance(app.instance->directory());
}

// The start-up configuration in the application's order; the installed
// program reads no development argument files.
void load_configuration(started_app& app, const std::vector<std::string>& program_arguments, bool installed) {
  vopa::refc_obj<configuration_i> config = configuration_simple("config");
  configuration_init loader(config);
  loader.read_conf(resource_folder("conf") + "configuration.ini");
  loader.read_branch(resource_folder("conf_static") + "branch.txt");
  if (!installed) loader.read_cmdline_file(resource_folder("conf") + "cmdline.txt", true);
  if (!loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline.txt", true) && !installed)
    loader.read_cmdline_file(resource_folder("conf_static") + "custom_cmdline_desk.txt", true);
  app.arguments = program_arguments;
  loader.read_cmdline(app.arguments, false);
  loader.check_cmdline(&app.arguments);
  loader.grid_read();
  app.notification = create_notification(app.arguments);
}

}  // namespace

started_app start_app(const std::vector<std::string>& program_arguments, const app_front_end& front_end) {
  // The host's runtime and its table live until the process ends.
  static vopa::init runtime(nullptr);
  started_app app;
  app.log_flush = std::make_unique<vopa::errlog::wait_for_flush_task>();
  claim_instance(app);
  session::startup(front_end.translator);
  const bool installed = is_installed_program();
  load_configuration(app, program_arguments, installed);

  plugin_abi::g_not_running_handlers = not_running_handlers;
  // The session's chat lines ("chat.append") go to the built-in chat.
  plugin_v4::chat_plugin_registration() = front_end.register_chat;
  plugin_def::startup(&runtime, installed);
  plugin::connect_settings(&plugin_connect::info_packet);
  return app;
}

}  // namespace qor_tesna
