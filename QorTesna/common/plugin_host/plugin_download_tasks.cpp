/*
 * Merges a server's plug-in list into a session's program interface and acts on the outcome of
 * package downloads. The entry points in plugins post both jobs to the interface's plugins
 * executor. The list task fills definitions, channel_names and app_run and then starts a loading
 * pass; the download task moves a definition from transferring to transferred, back to wanted or
 * into the failure handling. The shared tables are touched under the program's mutex, which is
 * left before status keys are written to the tree.
 */
#include "plugin_host/plugin_download_tasks.h"

#include <exception>

#include "base/fmt.h"
#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_transfer_failure.h"
#include "plugin_host/plugins.h"
#include "plugin_host/post_fn.h"
#include "qor_tesna_plugin/plugin_names.h"
#include "session/session.h"

namespace qor_tesna::plugin_v4 {
namespace {

bool is_not_running_handler(const session_program_ifc_imp& program, const std::string& name) {
  vopa::rec_lock hold(program.mutex);
  return program.not_running.count(name) != 0;
}

// The order of the tests decides: a type already registered in the process wins over an installed
// package, and a plug-in found in neither place is avail_invalid under the installed-only setting
// and avail_none otherwise.
plugin_def::Plg_Avail availability(plugin_def& def) {
  if (plugin_abi::g_init_ifc && plugin_type_registered(plugin_abi::g_init_ifc, def.get_name()))
    return plugin_def::avail_loaded;
  if (def.is_installed()) return plugin_def::avail_extracted;
  if (plugin_def::g_use_installed_plugins_only) return plugin_def::avail_invalid;
  return plugin_def::avail_none;
}

// Takes the entry by value because auto_start may be added before the definition is built from it.
// Every valid entry joins definitions, but only the first of a name publishes its status and sets
// app_run.
void merge_entry(const program_ref& program, std::map<std::string, std::string> entry, vopa::errlog& log) {
  const std::string full_name = plugin_def::get_full_name(entry);
  log.log(0, vopa::format("got plugin %1%", full_name));
  // Thrown before any table has changed, so a bad entry leaves nothing behind; the caller logs it
  // and goes on with the next one.
  if (const std::string key = invalid_plugin_name_key(entry); !key.empty())
    throw vopa::exception("invalid " + key);
  const std::string name = entry["name"];
  const std::set<std::string> channels = plugin_def::channels(entry);
  {
    vopa::rec_lock hold(program->mutex);
    for (const std::string& channel : channels) program->channel_names[channel] = name;
  }
  // A plug-in with a not_running entry is left without auto_start, since a call to its proxy can
  // request it later.
  if (!entry.count("auto_start") && !is_not_running_handler(*program, name)) entry["auto_start"] = "true";

  const def_ref def(new plugin_def(entry));
  def->status = availability(*def);
  bool first_of_name = false;
  {
    vopa::rec_lock hold(program->mutex);
    // The size is read before the insertion, so the definitions are numbered 0, 1, 2 in the order
    // of the list.
    program->definitions[static_cast<std::int32_t>(program->definitions.size())] = def;
    first_of_name = !program->app_run.count(name);
  }
  log.log(0, vopa::format("  available: %1%", static_cast<int>(def->status)));
  if (!first_of_name) return;

  publish_plugin_status(*program, *def);
  program->session_state.state_set("plugins." + name + ".all[]", full_name, false);
  bool asked = false;
  // One channel whose app_run key is exactly "true" is enough; a missing key or another value
  // counts as not asked.
  for (const std::string& channel : channels) {
    std::string value;
    if (program->session_state.state_get("app_run." + channel, value) && value == "true") {
      asked = true;
      break;
    }
  }
  vopa::rec_lock hold(program->mutex);
  program->app_run[name] = asked;
}

}  // namespace

void query_server_plugins_task(const program_ref& program, const plugin_list& list) {
  if (!program || program->is_cleared()) return;
  bool merged = false;
  {
    vopa::rec_lock hold(program->mutex);
    // Filled definitions mean that a list was merged before; a repeated task then skips the merge
    // and only starts the loading pass again.
    merged = !program->definitions.empty();
    // The session fetches the packages that no folder holds.
    if (!program->downloader && program->session) program->downloader = program->session;
  }
  if (!merged) {
    vopa::errlog log(program->name.c_str());
    log.log(0, "query_server_plugins");
    if (plugin_def::g_use_installed_plugins_only) log.log(0, "using installed only plugins");
    for (const auto& entry : list) {
      try {
        merge_entry(program, entry, log);
      } catch (const std::exception& e) {
        log.log(0, vopa::format("failed to add plugin to list: %1%", e.what()));
      } catch (...) {
        log.log(0, "failed to add plugin to list");
      }
    }
  }
  plugin_lib_load(program);
}

void plugins_prepare_download_task(const program_ref& program, const def_ref& def) {
  if (!program || program->is_cleared()) return;
  // A result is only of use while the definition is transferring; a task that comes late, after
  // the status has moved on, changes nothing.
  if (def->status != plugin_def::avail_transferring) return;
  vopa::errlog log(program->name.c_str());
  switch (def->download_result) {
    case 1: {
      if (def->download_resumed) {
        // The kept bytes and the rest may come from different copies of the
        // package: when the whole does not verify, fetch it anew from 0.
        std::string refusal;
        if (!plugin_def::prepare_plugin_load(def->download_buffer.to_string(), false,
                                             def->values.count("signature") ? def->values.at("signature") : "",
                                             refusal)) {
          log.log(0, vopa::format("resumed download of %1% refused, fetching it again", def->full_name()));
          // Cleared before the failure is reported, so that no later attempt can resume from the
          // refused bytes.
          def->download_buffer.clear();
          plugin_transfer_failed(program, def, refusal);
          return;
        }
      }
      // Set before the loading pass is posted, so that the pass finds the package as transferred.
      def->status = plugin_def::avail_transferred;
      post_plugin_lib_load(program);
      return;
    }
    // This result is not treated as a failure: it is reset and the definition becomes wanted
    // again, without a loading pass being posted here.
    case -1:
      def->download_result = 0;
      def->status = plugin_def::avail_wanted;
      return;
    case -2:
      // The text is compared exactly, so it must stay the same as the one stored in error_text;
      // any other text goes to the failure handling.
      if (def->error_text == "Connection broken") {
        def->download_result = 0;
        def->status = plugin_def::avail_wanted;
      } else {
        plugin_transfer_failed(program, def, def->error_text);
      }
      return;
    // Other results, 0 included, leave the definition transferring.
    default:
      return;
  }
}

}  // namespace qor_tesna::plugin_v4

namespace qor_tesna {

// Both tasks find the program interface that is current when they run: a
// restarted peer may have replaced the one of the moment they were posted.

void plugins::query_server_plugins() {
  const program_ref p = program_ifc();
  if (!p || !m_session) return;
  // The task works through the bare self pointer, which keeps nothing alive; the captured owner
  // holds the session until the task is done.
  const vopa::object<session> owner(m_session);
  plugins* self = this;
  // The list is complete once the channel is up; the connection step fills
  // it before it starts the channel.
  plugin_v4::post_fn(p->plugins_executor(), [owner, self, list = plugin_list] {
    plugin_v4::query_server_plugins_task(self->program_ifc(), list);
  });
}

void plugins::plugins_prepare_download(const vopa::refc_obj<plugin_def>& def) {
  const program_ref p = program_ifc();
  if (!p || !m_session) return;
  const vopa::object<session> owner(m_session);
  plugins* self = this;
  plugin_v4::post_fn(p->plugins_executor(), [owner, self, def] {
    plugin_v4::plugins_prepare_download_task(self->program_ifc(), def);
  });
}

}  // namespace qor_tesna
