/*
 * Builds and tears down the state behind a handle, and lets no exception out of its C functions.
 * Delete goes through disconnect, which ends the multiplexer, then the sink, then the selection.
 * Delete and disconnect both take the big lock, one inside the other, so the lock must be
 * re-entrant.
 */
#include "handle/autotransport.h"

#include "handle/autotransport_sink.h"
#include "base/exception.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"

using vopa::big_lock_guard;

void autotransport_::report_(void* user, const std::string& text) {
  big_lock_guard lock;
  const autotransport_* state = static_cast<const autotransport_*>(user);
  if (!state->report) return;
  vopa::notify_sink(vopa::AutoTransport::log_area,
                    [&] { state->report(state->report_user, text.c_str()); });
}

void autotransport_::disconnect_(bool drop) {
  if (mux) {
    vopa::object<vopa::rptMux> ending;
    // Emptied before the call, so a broken callback that disconnects again finds no multiplexer.
    ending.swap(mux);
    // Tells the sink, so a live connection's broken callback runs here.
    vopa::notify_sink(vopa::AutoTransport::log_area, [&] { ending->disconnect(); });
  }
  // Comes after the multiplexer, whose ending still needs the sink to deliver the broken event.
  if (sink) {
    vopa::object<autotransport_sink> ending;
    ending.swap(sink);
    ending->destroy();
  }
  if (drop && selector) {
    vopa::object<vopa::AutoTransport> ending;
    ending.swap(selector);
    // A running report or connect may still hold this selection, which must not call back into a
    // state that may be gone.
    ending->set_report(nullptr, nullptr);
  }
}

void autotransport_::build_selection() {
  if (selector) return;
  vopa::object<vopa::AutoTransport> built(new vopa::AutoTransport(options, last_attempt));
  built->set_report(&autotransport_::report_, this);
  if (filter) built->set_filter(filter);
  // Stored last: if a step above throws, the next call builds afresh.
  selector = built;
}

autotransport_& autotransport::state(autotransport* handle) {
  if (!handle) throw vopa::exception::function("get");
  return *handle->get();
}

vopa::object<autotransport_> autotransport::hold(autotransport* handle) {
  if (!handle) throw vopa::exception::function("get");
  vopa::object<autotransport_> held = *handle;
  held.get();
  return held;
}

extern "C" {

autotransport* autotransport_new() {
  try {
    return new autotransport(new autotransport_);
  } catch (...) {
    return nullptr;
  }
}

void autotransport_delete(autotransport* handle) {
  if (!handle) return;
  try {
    big_lock_guard lock;
    autotransport_disconnect(handle);
    // state() throws on an empty handle, which would skip the delete below.
    if (*handle) {
      autotransport_& state = autotransport::state(handle);
      state.report = nullptr;
      state.report_user = nullptr;
    }
    delete handle;
  } catch (...) {
  }
}

void autotransport_disconnect(autotransport* handle) {
  try {
    big_lock_guard lock;
    autotransport::state(handle).disconnect_(true);
  } catch (...) {
  }
}

void autotransport_report_transports(autotransport* handle) {
  try {
    const vopa::object<autotransport_> state = autotransport::hold(handle);
    vopa::object<vopa::AutoTransport> selection;
    {
      big_lock_guard lock;
      state->disconnect_(false);
      state->transport_name.clear();
      state->description.clear();
      state->build_selection();
      selection = state->selector;
    }
    // Runs without the big lock; the two local references keep state and selection alive if
    // another thread disconnects or deletes.
    selection->get_transports();
  } catch (...) {
  }
}

}  // extern "C"
