// How a web API client gets and keeps its relay connection: the connect
// step over the transport handle with the reconnecting filter and a TLS
// channel to "WEBAPI2", the keep-alive echo, the handle's events and the
// teardown. Everything here runs on the client's executor but the handle's
// callbacks, which only post their work there.
#include <memory>
#include <string>
#include <utility>

#include "base/exception.h"
#include "http/cgi_params.h"
#include "json/element.h"
#include "log/fmt_dbg.h"
#include "netbuf/netbuf.h"
#include "relay/webapi2_client.h"
#include "runtime/executor.h"
#include "runtime/notify_sink.h"
#include "runtime/pcall.h"
#include "runtime/scheduler.h"

namespace vopa {

namespace {

bool has(const std::map<std::string, std::string>& options, const char* key) {
  return options.count(key) != 0;
}

// The scheduled keep-alive: holds a reference to the client for as long as
// the task is scheduled.
struct keepalive_task {
  refc_obj<webapi2_client> client;
  void (*ping)(webapi2_client&);
  void run() { ping(*client); }
};

}  // namespace

void webapi2_client::connect() {
  std::map<std::string, std::string> options;
  {
    rec_lock lock(m_mutex);
    options.swap(m_options);  // the options are cleared by this step
  }
  autotransport* handle = m_api->autotransport_new();
  m_api->autotransport_enable_reconnect_queue(handle);
  m_api->autotransport_fill_from_options(handle, options);
  if (!has(options, "nogeoreconnect")) m_api->autotransport_set_georeconnect(handle, 0);
  std::string service = options.count("service") ? options.at("service") : std::string();
  if (service.empty()) service = "API";
  if (!has(options, "noreconnect")) m_api->autotransport_set_servicereconnect(handle, service.c_str());

  // The connection's own reference, handed on by its broken event.
  refc_add();
  if (!m_api->autotransport_connect(handle, -1, this, &received_cb, &broken_cb, &queue_empty_cb,
                                    &channel_closed_cb, &channel_error_cb, &pong_cb)) {
    refc_sub();  // the task that runs this step holds another
    m_api->autotransport_delete(handle);
    finish("cannot connect");
    m_calls.clean("cannot connect");
    return;
  }
  {
    rec_lock lock(m_mutex);
    m_transport = handle;
  }
  fmt_dbg(m_log_area.c_str()).log(0, "connected");
  m_api->autotransport_set_capture_reproduce(handle, 1);
  // A relay that lacks the service answers the open with "channel-error",
  // which ends the client as "stop" (on_channel_closed); a negative id comes
  // only from a handle that is no longer connected.
  const long long channel = m_api->autotransport_open_channel_ssl(handle, "WEBAPI2");
  if (channel < 0) {
    finish("missing WEBAPI2 handler");
    m_api->autotransport_disconnect(handle);
    return;
  }
  refc_obj<webapi2::i_sink> sink;
  {
    rec_lock lock(m_mutex);
    m_channel = channel;
    m_send_params = true;
    sink = m_sink;
  }
  const char* text = nullptr;
  int length = 0;
  cgi_param_map connect_options;
  if (m_api->autotransport_get_connect_options(handle, &text, &length) && text && length > 0)
    connect_options = cgi_parse_param(std::string(text, static_cast<std::size_t>(length)), '&', '=');
  if (sink) notify_sink(m_log_area.c_str(), [&] { sink->on_connect_options(connect_options); });

  if (!m_noping) {
    const runnable task = runnable_f(std::make_unique<keepalive_task>(
        keepalive_task{refc_obj<webapi2_client>(this), [](webapi2_client& c) { c.ping(); }}));
    long long id = -1;
    try {
      schedule_task_executor(&id, m_keepalive_ms, schedule_periodic, m_executor.as_executor(), task);
    } catch (const exception& e) {
      // Not taken: its reference to the client goes with it.
      task.del(task.data);
      id = -1;
      fmt_dbg(m_log_area.c_str()).fmt_verbose("no keep-alive: %1%", e.description());
    }
    {
      rec_lock lock(m_mutex);
      m_keepalive_id = id;
    }
    if (!get_session_token().empty()) {
      try {
        call_int("utils/echo/1", qorjson::element(), true);  // flushes, the echo first
      } catch (const exception&) {
        // Finished meanwhile: nothing more is sent.
      }
      return;
    }
  }
  flush();
}

void webapi2_client::ping() {
  if (get_session_token().empty()) return;
  try {
    qorjson::element params;
    params.make_object();
    call_int("utils/echo/1", params, true);
  } catch (...) {
    // The keep-alive never fails its client; a finished one sends nothing.
  }
}

namespace {

// Cancels the keep-alive whose id was taken out of the client.
void cancel_keepalive(long long id) {
  if (id < 0) return;
  try {
    cancel_task(id);
  } catch (...) {
  }
}

}  // namespace

void webapi2_client::do_stop() {
  autotransport* transport = nullptr;
  long long keepalive = -1;
  {
    rec_lock lock(m_mutex);
    keepalive = std::exchange(m_keepalive_id, -1);
    transport = m_transport;
  }
  cancel_keepalive(keepalive);
  if (transport) {
    // The handle reports its break from inside: on_broken fails the calls.
    m_api->autotransport_disconnect(transport);
  } else {
    m_calls.clean("clearing");
  }
}

void webapi2_client::on_broken(const std::string& reason) {
  long long keepalive = -1;
  {
    rec_lock lock(m_mutex);
    keepalive = std::exchange(m_keepalive_id, -1);
  }
  cancel_keepalive(keepalive);
  release_transport();
  m_calls.clean(reason);
  finish(reason);
}

void webapi2_client::on_channel_closed(long long channel) {
  {
    rec_lock lock(m_mutex);
    if (channel <= 0 || channel != m_channel) return;
  }
  stop();
}

void webapi2_client::stop() {
  finish("stop");
  pcallm_(m_executor.as_executor(), refc_obj<webapi2_client>(this), &webapi2_client::do_stop);
}

// ---- The handle's callbacks: each posts its work with a reference ----

void webapi2_client::received_cb(void* user, long long channel, void* buffer) {
  auto* self = static_cast<webapi2_client*>(user);
  netbuf bytes;
  if (buffer) bytes.append(netbuf(buffer, true));
  pcallm_(self->m_executor.as_executor(), refc_obj<webapi2_client>(self),
          &webapi2_client::on_received, channel, bytes);
}

namespace {

// The work of the broken event: it carries the connection's reference,
// which goes once the client has ended.
struct broken_work {
  refc_obj<webapi2_client> client;
  void (*end)(webapi2_client&);
  void run() { end(*client); }
};

}  // namespace

void webapi2_client::broken_cb(void* user) {
  auto* self = static_cast<webapi2_client*>(user);
  auto work = std::make_unique<broken_work>(broken_work{refc_obj<webapi2_client>(self), [](webapi2_client& c) {
                                                          c.on_broken("broken");
                                                          c.refc_sub();  // `client` still holds one
                                                        }});
  self->m_executor.execute(runnable_f(std::move(work)));
}

void webapi2_client::queue_empty_cb(void*) {}

void webapi2_client::channel_closed_cb(void* user, long long channel) {
  auto* self = static_cast<webapi2_client*>(user);
  pcallm_(self->m_executor.as_executor(), refc_obj<webapi2_client>(self),
          &webapi2_client::on_channel_closed, channel);
}

void webapi2_client::channel_error_cb(void* user, long long channel, const char*) {
  channel_closed_cb(user, channel);
}

void webapi2_client::pong_cb(void*, void*) {}

}  // namespace vopa
