/*
 * Drives every plug-in definition of a session through its availability states. plugin_lib_load
 * looks at each definition once and posts another pass when it changed something. A preparation
 * runs as two jobs of its own: the first finds and unpacks a package, the second,
 * plugin_prepared_task, takes the package over, starts a download or gives up, and then runs a
 * pass. Passes and jobs share def->status and def->preparing without a lock around each change, so
 * they rely on all running on the one plug-in executor.
 */
#include "plugin_host/plugin_load_pass.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "plugin_host/plugin_library_load.h"
#include "plugin_host/plugin_transfer_failure.h"
#include "qor_tesna_plugin/plugin_extracted.h"
#include "qor_tesna_plugin/plugin_folders.h"
#include "runtime/post_job.h"

namespace qor_tesna::plugin_v4 {

namespace {

void log(const std::string& text) { vopa::errlog("prepare_libs").log(0, text); }

// Gives a lambda the run() that a posted job needs. The body is a std::function, so whatever a
// posted lambda captures must be copyable, as the reference-counted handles here are.
struct fn_job {
  std::function<void()> body;
  void run() { body(); }
};

void post(const vopa::executor& ex, std::function<void()> body) {
  vopa::post_job(ex, std::make_unique<fn_job>(fn_job{std::move(body)}));
}

// Rethrows the stored failure to find out its type, since an exception_ptr cannot be read
// directly. failure must not be null; the callers pass std::current_exception() from inside a
// catch block.
std::string text_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

// nullptr means there is nothing to show, and publish_plugin_status then leaves the state as it
// is. The four steps from wanted to transferred share one text, so a move between them is not
// visible in the state.
const char* status_text(plugin_def::Plg_Avail status) {
  switch (status) {
    case plugin_def::avail_none: return nullptr;
    case plugin_def::avail_wanted:
    case plugin_def::avail_preparing:
    case plugin_def::avail_transferring:
    case plugin_def::avail_transferred: return "downloading";
    case plugin_def::avail_extracted: return "extracted";
    case plugin_def::avail_loaded: return "loaded";
    case plugin_def::avail_invalid: return "invalid";
  }
  return nullptr;
}

std::string value_of(const plugin_def& def, const char* key) {
  const auto it = def.values.find(key);
  return it == def.values.end() ? std::string() : it->second;
}

// The first step failed with something other than a refusal: the plug-in
// is given up with the failure's text rather than left "downloading".
void plugin_prepare_failed(const program_ref& program, const def_ref& def, const std::string& text) {
  if (program->is_cleared()) return;
  def->preparing = false;
  def->status = plugin_def::avail_invalid;
  log(vopa::format("unable to extract plugin %1%", def->full_name()));
  publish_plugin_status(*program, *def);
  program->set_plugin_state(def->get_name(), "error", text);
  // This definition no longer holds the turn, so a pass can let the next wanted one start.
  plugin_lib_load(program);
}

// Sets the flag that keeps later passes from preparing def a second time, then posts the first
// step. That step posts the second as a separate job outside the try block, so an error in
// plugin_prepared_task is not taken for a failed extraction. The record is new for each
// preparation and carries the result from one step to the other.
void start_preparation(const program_ref& program, const def_ref& def) {
  def->preparing = true;
  const prep_ref record(new session_program_ifc_imp::plugin_def_prep);
  const vopa::executor ex = program->plugins_executor();
  post(ex, [program, def, record, ex] {
    bool first_step = false;
    try {
      first_step = program->prepare_step(*def, *record);
    } catch (...) {
      plugin_prepare_failed(program, def, text_of(std::current_exception()));
      return;
    }
    post(ex, [program, def, record, first_step] { plugin_prepared_task(program, def, record, first_step); });
  });
}

// Loads def's library, or finds it loaded: the definition ends loaded or
// invalid.
void load_extracted(const program_ref& program, plugin_def& def) {
  const std::string full_name = def.full_name();
  const std::string plugin_name = def.get_name();
  // Another version of the same name counts as loaded too: with version 1 in the process, a
  // definition of version 2 ends here and its file is never opened.
  if (library_loaded(full_name, plugin_name)) {
    def.status = plugin_def::avail_loaded;
    return;
  }
  const std::string path = plugin_extracted::library_file(full_name);
  vopa::errlog("plugin_lib_load")
      .log(0, vopa::format("trying to load %1%(%2%-%3%) %3% lib:%4%", plugin_name, value_of(def, "version"),
                           value_of(def, "revision"), path));
  switch (load_plugin_library(plugin_abi::g_init_ifc, full_name, plugin_name, path)) {
    case library_outcome::already_loaded:
      def.status = plugin_def::avail_loaded;
      return;
    // Either failure is final for this definition, since a pass does nothing for avail_invalid.
    // After open_failed another session's definition may still try the file; after init_failed the
    // registry refuses the full name for the rest of the process.
    case library_outcome::open_failed:
    case library_outcome::init_failed:
      def.status = plugin_def::avail_invalid;
      publish_plugin_status(*program, def);
      return;
    case library_outcome::loaded:
      break;
  }
  def.status = plugin_def::avail_loaded;
  publish_plugin_status(*program, def);
  // The new plug-in type gets its session plug-in.
  post(program->init_executor(), [program] {
    // Tested when the job runs, not when it is posted, because the program interface may be
    // cleared in between.
    if (!program->is_cleared()) program->plugin_init();
  });
}

}  // namespace

std::int32_t find_def_by_status(const session_program_ifc_imp& program, const std::string& plugin_name,
                                std::int32_t limit) {
  vopa::rec_lock hold(program.mutex);
  for (const auto& [key, def] : program.definitions) {
    if (!plugin_name.empty() && def->get_name() != plugin_name) continue;
    // The range test compares the numeric values of Plg_Avail, so moving a constant in that enum
    // changes which definitions are found.
    const std::int32_t status = def->status;
    const bool hit = limit == -1 ? status == plugin_def::avail_preparing
                                 : status >= plugin_def::avail_preparing && status <= limit;
    if (hit) return key;
  }
  return -1;
}

void publish_plugin_status(const session_program_ifc_imp& program, const plugin_def& def) {
  if (const char* text = status_text(def.status)) program.set_plugin_state(def.get_name(), "status", text);
}

void plugin_lib_load(const program_ref& program) {
  if (program->is_cleared()) return;
  // Goes up once per pass, whether or not the pass prepares anything.
  g_plugin_prepare_count.fetch_add(1);

  // Read once here and then kept up to date by the loop: of two wanted definitions in one pass the
  // first in the table takes the turn, and the second finds busy set and waits for a later pass.
  bool busy = find_def_by_status(*program, "", plugin_def::avail_transferring) != -1;
  bool changed = false;
  std::vector<def_ref> defs;
  {
    // The loop works on a copy of the handles, so the mutex is not held while a plug-in library is
    // loaded and its entry point runs.
    vopa::rec_lock hold(program->mutex);
    for (const auto& [key, def] : program->definitions) defs.push_back(def);
  }
  // A definition moves at most one step per pass, as the switch reads its status once. One with
  // auto_dl goes from none to wanted in the first pass, to preparing in the second if the turn is
  // free, and has its preparation started in the third.
  for (const def_ref& def : defs) {
    switch (def->status) {
      case plugin_def::avail_none:
        if (def->auto_dl() || program->app_run_wanted(def->get_name())) {
          def->status = plugin_def::avail_wanted;
          publish_plugin_status(*program, *def);
          changed = true;
        }
        break;
      case plugin_def::avail_wanted:
        // One definition of the session at a time, none while another
        // version of the name is on its way or loaded, none while its last
        // download failure waits out its back-off.
        if (!busy && !program->retries.waiting(*def) &&
            find_def_by_status(*program, def->get_name(), plugin_def::avail_loaded) == -1) {
          def->status = plugin_def::avail_preparing;
          publish_plugin_status(*program, *def);
          changed = true;
          busy = true;
        }
        break;
      case plugin_def::avail_preparing:
      case plugin_def::avail_transferred:
        // changed stays as it is, because the preparation runs a pass itself when it ends; posting
        // passes until then would only spin.
        if (!def->preparing) start_preparation(program, def);
        break;
      case plugin_def::avail_extracted:
        if (def->auto_start() || program->app_run_wanted(def->get_name())) {
          load_extracted(program, *def);
          changed = true;
        }
        break;
      case plugin_def::avail_transferring:  // the download reports back
      case plugin_def::avail_loaded:
      case plugin_def::avail_invalid:
        break;
    }
  }
  // Posted instead of looped, so other jobs on the executor can run between two passes. The chain
  // ends with the first pass that changes nothing.
  if (changed) post_plugin_lib_load(program);
}

void post_plugin_lib_load(const program_ref& program) {
  post(program->plugins_executor(), [program] { plugin_lib_load(program); });
}

bool plugin_prepare_task(plugin_def& def, session_program_ifc_imp::plugin_def_prep& record) {
  // download_result picks the source: 1 is a package in download_buffer, 0 sends the search to the
  // plug-in folders, and for other values record.prepared stays empty and only the error text is
  // handed on.
  if (def.download_result == 1) {
    // The download held in memory; what the list announced is what it must
    // be, and it is kept in the cache.
    record.prepared = plugin_def::prepare_plugin(def.download_buffer.to_string(), false, def.values,
                                                 record.error, true);
  } else if (def.download_result == 0) {
    record.prepared = plugin_def::prepare_plugin(def.get_plugin_path(get_loc_plugins_resource(), "plugin"),
                                                 true, def.values, record.error, true);
    if (!record.prepared)
      record.prepared = plugin_def::prepare_plugin(def.get_plugin_path(get_loc_plugins(), "plugin"), true,
                                                   def.values, record.error, false);
  } else {
    record.error = def.error_text;
  }
  return true;
}

void plugin_prepared_task(const program_ref& program, const def_ref& def, const prep_ref& record,
                          bool /*first_step*/) {
  if (program->is_cleared()) return;
  // Released before anything else, so that a later pass can prepare def again after a retry.
  def->preparing = false;

  std::optional<std::string> transfer_failure;
  // A prepared package wins whatever download_result says. Without one, -2 asks for a retry, 0
  // means the folders held nothing usable and a download is due, and the rest, including a
  // downloaded package that was refused, ends the definition.
  if (record->prepared && record->prepared->status == plugin_def::avail_extracted) {
    log(vopa::format("prepared lib %1%", def->full_name()));
    vopa::rec_lock hold(program->mutex);
    def->update_def(*record->prepared);
  } else if (def->download_result == -2) {
    log(vopa::format("retrying %1%", def->full_name()));
    // Counted like any failed download, so it cannot come back at once.
    transfer_failure = record->error;
  } else if (def->download_result == 0) {
    if (def->status == plugin_def::avail_preparing) {
      try {
        // Thrown so that a missing downloader takes the same path as a download that would not
        // start, and counts as a transfer failure.
        if (!program->downloader) throw vopa::exception::function("start_download");
        program->downloader->start_download(*def);
        def->status = plugin_def::avail_transferring;
        log(vopa::format("starting plugin transfer %1%", def->full_name()));
      } catch (...) {
        log(vopa::format("retrying2 %1%", def->full_name()));
        transfer_failure = text_of(std::current_exception());
      }
    } else {
      log(vopa::format("ignoring plugin transfer %1%", def->full_name()));
    }
  } else {
    log(vopa::format("unable to extract plugin %1%", def->full_name()));
    def->status = plugin_def::avail_invalid;
  }

  publish_plugin_status(*program, *def);
  if (!record->error.empty()) program->set_plugin_state(def->get_name(), "error", record->error);
  // Has to come before the pass: after a failed start def is still avail_preparing, and the pass
  // would prepare it again at once, without any back-off.
  if (transfer_failure) plugin_transfer_failed(program, def, *transfer_failure);
  plugin_lib_load(program);
}

}  // namespace qor_tesna::plugin_v4
