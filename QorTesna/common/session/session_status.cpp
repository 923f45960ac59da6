// The session's status machine: what each status of the reliable channel
// does, the reconnect timing after a failure, the end of the session, the
// link check that tells the user whether the peer is still heard, the
// keep-alive, and the fallback that ends a stopped session whose relay
// never closes it; and the link as the session sees it at any moment.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/fmt.h"
#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "session/connection_factory.h"
#include "session/session.h"
#include "session/translator.h"
#include "text/time_text.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {
namespace {

// The retry counter stops growing here: waits of at most 15 steps.
constexpr std::int32_t max_retry_steps = 15;
// A peer silent for longer than this is reported as gone.
constexpr long long inactive_after_ms = 40000;
// While the link stays down the report repeats at most every 39 s: the last
// report is dated 41 s back and the next comes 80 s after that date.
constexpr long long report_backdate_ms = 41000;
constexpr long long report_repeat_ms = 80000;

const char* const text_inactive = "[output=gui]Connection inactive.";
const char* const text_reestablished = "[output=gui]Connection reestablished.";

// Posts fn(session) on the pool with a handle that keeps the session alive
// until it has run; whatever fn throws is logged and dropped.
template <class F>
void post_on(ThreadPool pool, vopa::object<session> owner, F fn) {
  struct job {
    vopa::object<session> owner;
    F fn;
    void run() {
      vopa::notify_sink(owner->name().c_str(), [&] { fn(*owner); });
    }
  };
  vopa::executor* ex = get_executor(pool);
  if (!ex) throw vopa::exception("get_executor");
  vopa::post_job(*ex, std::make_unique<job>(job{std::move(owner), std::move(fn)}));
}

bool peer_connected(const vopa::rptSafeChannel& channel) {
  vopa::big_lock_guard lock;
  return channel.connected;
}

}  // namespace

void session::channel_status(std::string status) {
  vopa::object<session> self(this);
  if (status == "connected") vopa::notify_sink(m_name.c_str(), [&] { m_plugins->query_server_plugins(); });
  vopa::notify_sink(m_name.c_str(), [&] {
    if (status == "session_connect")
      post_on(POOL_STATUS, self, [](session& s) { s.check_connection(); });
    post_on(POOL_STATUS, self, [status](session& s) { s.channel_status_handle(status, 0); });
  });
}

void session::channel_status_handle(std::string status, int) {
  log(vopa::format("status %1%", status));
  vopa::notify_sink(m_name.c_str(), [&] {
    if (m_config) m_config->set("connection.channel_status", status);
  });
  if (status == "connected") {
    m_retry_count = 0;
  } else if (status == "session_connect") {
    m_reconnecting = false;
    ui_call([](session_events& ui) { ui.cb_session_connect(); });
  } else if (status == "check_connect") {
    {
      vopa::rec_lock lock(m_mutex);
      m_retry_timer.cancel();
    }
    reconnect_or_stop();
  } else if (status == "broken") {
    reconnect_or_stop();
  } else if (status == "connect_failed") {
    if (m_reconnect) {
      m_reconnecting = true;
      schedule_retry();
    } else {
      stop_channel_now();
    }
  } else if (status == "stopped") {
    end_of_session();
  }
}

void session::reconnect_or_stop() {
  if (!m_reconnect) {
    stop_channel_now();
    return;
  }
  m_reconnecting = true;
  ui_call([](session_events& ui) { ui.cb_reconnecting(); });
  vopa::notify_sink(m_name.c_str(), [&] { start(true); });
}

void session::stop_channel_now() {
  vopa::notify_sink(m_name.c_str(), [&] {
    if (vopa::object<vopa::rptSafeChannel> ch = channel()) ch->stop(1, true);
  });
}

// The waits grow by one step per failure in a row, 2 s to 30 s, and stay at
// 30 s; a fresh session channel ("connected") starts them over. The retry
// runs on POOL_STATUS when the timer fires; a connection step that begins
// first cancels the timer (brake_sink), and so does the end of the session.
void session::schedule_retry() {
  m_retry_count = std::min(m_retry_count, max_retry_steps - 1) + 1;
  const long long wait = m_retry_count * m_retry_step_ms;
  log(vopa::format("reconnecting in %1% ms", wait));
  vopa::notify_sink(m_name.c_str(), [&] {
    vopa::executor* status = get_executor(POOL_STATUS);
    if (!status) throw vopa::exception("get_executor");
    vopa::object<session> self(this);
    vopa::rec_lock lock(m_mutex);
    m_retry_timer.start(*status, wait, [self] {
      vopa::notify_sink(self->name().c_str(), [&] { self->channel_status_handle("check_connect", 0); });
    });
  });
}

void session::end_of_session() {
  log("stopping ...");
  vopa::object<session> self(this);
  vopa::notify_sink(m_name.c_str(),
                    [&] { post_on(POOL_CONNECT, self, [](session& s) { s.mux_disconnect(); }); });

  // The factory's hold on the session goes in any case: nothing will ask it
  // for a channel any more, and the two would keep each other alive.
  vopa::object<connection_factory> factory;
  vopa::object<vopa::rptSafeChannel> released;
  {
    vopa::rec_lock lock(m_mutex);
    factory = std::move(m_factory);
    m_factory.reset();
    m_reconnecting = false;
    m_stop_fallback_timer.cancel();
    m_retry_timer.cancel();
  }
  bool attached = true;
  try {
    callback();
  } catch (...) {
    attached = false;
  }
  if (attached) {
    log("clearing ...");
    // Detaching stops the session; a cause seen before that is the reason.
    note_end_reason("the session channel stopped");
    log(vopa::format("ended: %1%", end_reason()));
    {
      vopa::rec_lock lock(m_mutex);
      m_link_up = false;
      m_reconnect = false;
      released = std::move(m_channel);
      m_channel.reset();
      m_connect_time = 0;
    }
    vopa::refc_obj<notification_i> notification = std::move(m_notification);
    m_notification = {};
    ui_last_call([](session_events& ui) { ui.cb_session_end(); });
    vopa::notify_sink(m_name.c_str(),
                      [&] { post_on(POOL_STATUS, self, [](session& s) { s.clear_plugins(); }); });
    if (notification) {
      vopa::notify_sink(m_name.c_str(), [&] {
        notification->write_state(0, 0);
        if (notification->slot_enabled()) notification->write_status({{"status", "stop"}});
      });
    }
    log("done");
  }
  // Released outside the mutex; the posted jobs keep the session alive.
  if (factory) factory->clear();
}

void session::arm_stop_fallback() {
  vopa::notify_sink(m_name.c_str(), [&] {
    vopa::rec_lock lock(m_mutex);
    if (!m_channel) return;
    vopa::executor* status = get_executor(POOL_STATUS);
    if (!status) throw vopa::exception("get_executor");
    vopa::object<session> self(this);
    m_stop_fallback_timer.start(*status, m_stop_fallback_ms, [self] {
      vopa::notify_sink(self->name().c_str(), [&] {
        vopa::object<vopa::rptSafeChannel> ch = self->channel();
        if (!ch) return;
        self->log("the relay did not close the session; stopping the channel");
        ch->stop(0, true);
      });
    });
  });
}

// Any failure ends this run quietly; the check comes again with its period.
void session::check_connection() {
  vopa::notify_sink(m_name.c_str(), [&] {
    vopa::object<vopa::rptSafeChannel> ch;
    std::int64_t connect_time = 0;
    {
      vopa::rec_lock lock(m_mutex);
      ch = m_channel;
      connect_time = m_connect_time;
    }
    if (!ch || connect_time == 0) return;
    const vopa::rptSafeChannel::counters seen = ch->current_counters();
    const long long now = riro::get_ms_time();
    const long long gap = now - seen.last_received_ms;
    const char* tag = m_session_type == SESSION_DESK ? "desk" : "client";
    if (gap > inactive_after_ms) {
      const bool was_up = m_link_up.exchange(false);
      if (!was_up && now - m_last_inactive_report < report_repeat_ms) return;
      m_last_inactive_report = now - report_backdate_ms;
      append_chat_session(tr_session(text_inactive), false, tag);
      m_config->set("connection.status", "down");
    } else if (!m_link_up && seen.connected) {
      m_link_up = true;
      append_chat_session(tr_session(text_reestablished), false, tag);
      m_config->set("connection.status", "up");
    }
  });
}

session::link_status session::link_state() const {
  link_status link;
  vopa::notify_sink(m_name.c_str(), [&] {
    vopa::object<vopa::rptSafeChannel> ch;
    {
      vopa::rec_lock lock(m_mutex);
      ch = m_channel;
    }
    bool heard = false;
    if (ch) {
      const vopa::rptSafeChannel::counters seen = ch->current_counters();
      link.silent_ms = std::max(0LL, riro::get_ms_time() - seen.last_received_ms);
      heard = seen.connected && link.silent_ms <= inactive_after_ms;
    }
    link.state = heard ? "up" : m_reconnecting ? "reconnecting" : "down";
  });
  if (link.state.empty()) link.state = "down";
  return link;
}

void session::keepalive() {
  vopa::object<vopa::rptSafeChannel> ch = channel();
  if (ch && peer_connected(*ch)) {
    ch->send(-1, vopa::netbuf::from_string("ping_call"));
    return;
  }
  if (vopa::object<qor::control_rpc> client = rpc()) client->ping();
}

void session::channel_reinit() {
  log("channel_reinit");
  schedule_handle_command("my_intern_reconnect");
}

}  // namespace qor_tesna
