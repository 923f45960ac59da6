// The reconnect thread's side of the reliable channel: one pass per wake-up
// decides, under the big lock, whether to end, to report a break, to take
// the current framed channel down, to fetch a fresh one or to send.
#include <string>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/safe_channel_sink_proxy.h"

namespace vopa {

namespace {

constexpr char area[] = "rptSafeChannel thread";

}  // namespace

bool rptSafeChannel::reconnect_pass() {
  wake.wait();
  bool pause = false;
  bool fetch = false;
  long long pause_ms = 0;
  unsigned long long requests_before_pause = 0;
  try {
    {
      big_lock_guard lock;
      if (state == -1) {
        errlog(area).log(0, "channel stopped, exiting...");
        thread_running = false;
        return false;
      }
      if (broken_count != 0) {
        --broken_count;
        throw exception::function("run");
      }
      if (channel && (state == 0 || state == 2)) {
        errlog(area).log(0, format("stopping current transport %1%", static_cast<const void*>(channel.get())));
        const object<rptChannel> current = channel;
        // The break this stop causes is reported by this pass; counted as
        // well, it would come back as a second break that swallows the
        // owner's next reconnect().
        const int breaks = broken_count;
        current->stop();
        release_channel();
        broken_count = breaks;
        pause = true;
        pause_ms = reconnect_pause_ms;
        requests_before_pause = reconnect_requests;
      } else if (state == 0) {
        return true;
      } else {
        fetch = !channel;
      }
    }
    if (pause) {
      // Without the big lock: every other transport of the process goes on
      // meanwhile. What happened during the pause is seen below.
      pause_cut.wait_ms(pause_ms);
      handle_run_failure();
      big_lock_guard lock;
      if (state == 0 && reconnect_requests != requests_before_pause) {
        // A reconnect() made during the pause asks for a fresh channel.
        switch_state_(2);
        wake.post();
      }
      return true;
    }
    if (fetch) {
      if (!fetch_channel()) return true;
    }
    handle_send_();
  } catch (...) {
    handle_run_failure();
  }
  return true;
}

bool rptSafeChannel::fetch_channel() {
  object<rptChannelFactory> source;
  object<safe_channel_sink_proxy> fresh_proxy;
  {
    big_lock_guard lock;
    errlog(area).log(0, "getting fresh channel");
    source = factory;
    fresh_proxy = object<safe_channel_sink_proxy>(
        new safe_channel_sink_proxy(object<rptSafeChannel>(this), next_generation++));
  }
  try {
    if (!source) throw exception::function("get_channel");
    object<rptChannel> fresh = source->get_channel(fresh_proxy);
    install(fresh, fresh_proxy);
    return true;
  } catch (const repeat_connect&) {
    big_lock_guard lock;
    fresh_proxy->retire();
    if (state != -1) switch_state_(0);
    wake.post();
    status("broken");
  } catch (...) {
    big_lock_guard lock;
    fresh_proxy->retire();
    if (state != -1) switch_state_(0);
    status("connect_failed");
  }
  return false;
}

void rptSafeChannel::install(object<rptChannel> fresh,
                             const object<safe_channel_sink_proxy>& fresh_proxy) {
  big_lock_guard lock;
  if (!fresh) throw exception::function("get_channel");
  if (state == -1 || failed) {
    // Stopped (or given up) while the factory worked: the channel is not
    // used and nobody is told.
    errlog(area).log(0, format("dropping transport %1% fetched after the end", static_cast<const void*>(fresh.get())));
    fresh_proxy->retire();
    fresh->stop();
    return;
  }
  release_channel();
  proxy = fresh_proxy;
  channel = fresh;
  can_send = true;
  handed_bytes = 0;
  errlog(area).log(0, format("new transport %1%", static_cast<const void*>(channel.get())));
  new_framed_channel();
  // Events the channel delivered before it was installed, in order.
  fresh_proxy->install();
}

void rptSafeChannel::handle_run_failure() {
  big_lock_guard lock;
  const bool visible = state == 1 || state == 2;
  errlog(area).log(0, format("exception occured: state=%1%, broken=%2%", state, visible ? 1 : 0));
  if (state != -1) switch_state_(0);
  wake.post();
  // After "protocol_error" the session ends; no break is reported to retry.
  if (visible && !failed) status("broken");
}

}  // namespace vopa
