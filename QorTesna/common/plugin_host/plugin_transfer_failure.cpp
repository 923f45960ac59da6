/*
 * Turns a failed transfer into a timed retry or a final refusal, with a count kept per definition
 * in program->retries. While an entry is waiting, plugin_lib_load passes over its definition and
 * may serve another; the timer or a new connection ends the wait and runs a pass.
 */
#include "plugin_host/plugin_transfer_failure.h"

#include <memory>

#include "runtime/post_job.h"

namespace qor_tesna::plugin_v4 {

void plugin_transfer_failed(const program_ref& program, const def_ref& def, const std::string& text) {
  if (program->is_cleared()) return;
  transfer_retries::retry& r = program->retries.of(def);
  // Sends the next preparation back to the plug-in folders and then to a new download, instead of
  // meeting the old result again.
  def->download_result = 0;
  if (++r.failures >= transfer_retries::max_failures) {
    r.timer.cancel();
    r.waiting = false;
    def->status = plugin_def::avail_invalid;
    publish_plugin_status(*program, *def);
    program->set_plugin_state(def->get_name(), "error", text);
    return;
  }
  def->status = plugin_def::avail_wanted;
  publish_plugin_status(*program, *def);
  r.waiting = true;
  // The timer runs on the plug-in executor, where a new connection cancels
  // it; its callback keeps what it uses.
  r.timer.start(program->plugins_executor(), transfer_retries::back_off_ms(r.failures), [program, def] {
    if (program->is_cleared()) return;
    // Looks the entry up again, since r is a reference that may not outlive the wait.
    program->retries.of(def).waiting = false;
    plugin_lib_load(program);
  });
}

namespace {

struct connected_job {
  program_ref program;
  void run() {
    if (program->is_cleared()) return;
    program->retries.forget_all();
    plugin_lib_load(program);
  }
};

}  // namespace

void plugin_transfers_connected(const program_ref& program) {
  vopa::post_job(program->plugins_executor(), std::make_unique<connected_job>(connected_job{program}));
}

}  // namespace qor_tesna::plugin_v4
