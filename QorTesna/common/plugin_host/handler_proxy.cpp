/*
 * Answers a state call aimed at a plug-in that is not running yet: the call requests the plug-in,
 * waits on the future kept for its name and is then invoked again through the session state. The
 * first request for a name also starts a timeout and arranges for the proxy registration to be
 * removed. The tables of the program interface are read under its mutex, while the waiting is done
 * by continuations, so the calling thread does not block on the loading. Failures reach the caller
 * through the result future, not through the return value.
 */
#include <chrono>
#include <string>
#include <thread>

#include "base/exception.h"
#include "base/fmt.h"
#include "crash/process_end.h"
#include "log/errlog.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_fut_px.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "plugin_host/when_complete.h"
#include "runtime/notify_sink.h"
#include "runtime/ptimer.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"

namespace qor_tesna::plugin_v4 {

namespace {

const char* const proxy_area = "handler proxy";

// Fails a not-running future unless it has completed already.
void fail_once(const vopa::fut<bool>& waiting, const char* text) {
  // A refusal, the timeout and a finished start can compete to complete the same future; the one
  // that comes too late gets an exception, which is dropped here.
  try {
    waiting.set_exception(vopa::exception(text));
  } catch (const vopa::exception&) {
    // Completed before.
  }
}

}  // namespace

std::int32_t session_program_ifc_imp::state_callback(xapi_in<std::string> key_view,
                                                     xapi_in<qorjson::element> value_view,
                                                     const xapi_fut<qorjson::element>& result) {
  vopa::errlog log(proxy_area);
  try {
    const std::string key = key_view.str();
    vopa::fut<bool> waiting;
    std::string plugin;
    {
      // One lock covers cleared, not_running and app_run, so the decision rests on a consistent
      // picture; it is left before the plug-in is requested.
      vopa::rec_lock hold(mutex);
      if (cleared) {
        result.set_exception("no handler");
        return 0;
      }
      log.log(0, vopa::format("delaying: %1%", key));
      // "chat.window.open" gives "chat"; a key without a dot is taken whole, and ".open" gives an
      // empty name, which is refused below.
      plugin = key.substr(0, key.find('.'));
      if (plugin.empty()) {
        result.set_exception("no handler");
        return 0;
      }
      const auto it = not_running.find(plugin);
      if (it == not_running.end()) {
        // Registered only for the table's names: a broken program.
        log.log(0, "not registered for proxy");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vopa::drop_dead();
      }
      waiting = it->second;
      // Only the presence of the name counts, not its value: merge_entry also stores false for a
      // plug-in nobody has asked for yet.
      if (!app_run.count(plugin)) {
        log.log(0, vopa::format("not allowed: %1%", key));
        fail_once(waiting, "plugin not allowed");
        result.set_exception("no handler");
        return 0;
      }
    }
    const bool first = request_plugin(plugin);
    const qorjson::element value = value_view.make();
    // The continuations may run after this call has returned, so they capture a reference to the
    // interface and copies of key and value instead of the views.
    const program_ref self(this);
    const xapi_fut<qorjson::element> answer(result);
    when_complete<bool>(vopa::scheduler_pool(), waiting, [self, key, value, answer](const vopa::fut<bool>& f) {
      if (const vopa::exception* e = f.try_exception()) {
        answer.set_exception(e->description().c_str());
        return;
      }
      vopa::notify_sink(proxy_area, [&] {
        vopa::px(vopa::executor::immediate(), answer, self->session_state.state_callback_invoke(key, value, false));
      });
    });
    if (first) {
      // One timer per name: a second call while loading waits on the same
      // future.
      long long timer_id = 0;
      const vopa::fut<int> timer = vopa::ptimer(vopa::relative_time() + not_running_wait_ms, &timer_id);
      when_complete<int>(vopa::executor::immediate(), timer, [waiting](const vopa::fut<int>& t) {
        // Only a normal expiry fails the wait; a timer future that ends with an exception leaves
        // it alone.
        if (!t.try_exception()) fail_once(waiting, "timeout in loading");
      });
      // A plug-in that started (or a clearing) ends the wait early.
      when_complete<bool>(vopa::executor::immediate(), waiting,
                          [timer_id](const vopa::fut<bool>&) { vopa::cancel_task(timer_id); });
      const std::string proxy_key = plugin + ".";
      // After a successful start the proxy gives up its prefix, for example "chat."; after a
      // failed one the registration stays.
      when_complete<bool>(vopa::scheduler_pool(), waiting, [self, proxy_key](const vopa::fut<bool>& f) {
        if (f.try_exception() || !self->session_state.ifc) return;
        vopa::notify_sink(proxy_area, [&] {
          self->session_state.ifc->state_callback_manage(xapi_in<std::string>(&proxy_key), self.get(), false,
                                                         true);
        });
      });
    }
  } catch (...) {
    vopa::notify_sink(proxy_area, [&] { result.set_exception("no handler"); });
  }
  return 0;
}

}  // namespace qor_tesna::plugin_v4
