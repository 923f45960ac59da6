/*
 * Forwards encoder operations to a launched proxy process and hands what comes back to the
 * stream's transport. Two threads share the work: supervise() launches, sends keep-alives and
 * tears down, while the endpoint's thread runs handle(), where the check-in connects the link and
 * flushes the queue. Operations pass through send_u, which queues them until flush() has switched
 * m_direct on. The threads meet in m_checked_in, m_child and the base's connected flag, and
 * clearing that flag leads supervise() to its teardown.
 */
#include "proxy/encoder_proxy_client.h"

#include <unistd.h>

#include <string>

#include "base/exception.h"
#include "base/fmt.h"
#include "core/log_switches.h"
#include "log/errlog.h"
#include "process/process.h"

namespace desktop {
namespace {

// The check-in is awaited in steps of this length, at most this many: ten
// seconds, because a busy computer can take that long to start a process.
// A launched process that ends cuts the wait short.
constexpr long long check_in_step_ms = 100;
constexpr int check_in_steps = 100;
constexpr long long keep_alive_ms = 1000;

}  // namespace

encoder_proxy_client::encoder_proxy_client(vopa::refc_obj<jorm::encoder_ifc::transport> transport)
    : m_transport(std::move(transport)) {}

encoder_proxy_client::~encoder_proxy_client() = default;

// Gives the caller its own reference, so a teardown that empties m_transport meanwhile cannot free
// the transport during a call. The result is empty after teardown, hence the test at each use.
vopa::refc_obj<jorm::encoder_ifc::transport> encoder_proxy_client::transport() const {
  std::lock_guard<std::mutex> hold(m_transport_mutex);
  return m_transport;
}

void encoder_proxy_client::stop() { send_u(proxy_tag::stop, {}); }

void encoder_proxy_client::received(const vopa::netbuf& bytes) {
  for (auto& piece : split_stream_bytes(bytes)) send_u(proxy_tag::stream_bytes, std::move(piece));
}

void encoder_proxy_client::set_settings(const jorm::encoder_settings& settings) {
  send_u(proxy_tag::settings, settings_payload(settings));
}

void encoder_proxy_client::start() { send_u(proxy_tag::start, {}); }

void encoder_proxy_client::set_local_whiteboard(bool on) {
  send_u(proxy_tag::local_whiteboard, byte_payload(on));
}

void encoder_proxy_client::send_u(proxy_tag tag, vopa::netbuf payload) {
  {
    // The lock covers only the choice between queueing and sending. It is released before
    // send_message, which may block while the proxy does not read.
    vopa::rec_lock hold(m_lock);
    if (!m_direct) {
      vopa::errlog("encoder_proxy_client")
          .log(0, vopa::format("should enqueue message with tag %1%", static_cast<int>(tag)));
      m_queue.emplace_back(tag, std::move(payload));
      return;
    }
  }
  send_message(tag, payload);
}

// Until the queue is seen empty under the lock, new operations still queue
// behind the ones being sent, so nothing overtakes what was queued first.
void encoder_proxy_client::flush() {
  if (jorm::log_on(jorm::log_proxy)) vopa::errlog("flush").log(0, "flush called!");
  for (;;) {
    std::vector<std::pair<proxy_tag, vopa::netbuf>> batch;
    {
      vopa::rec_lock hold(m_lock);
      // With settings and start queued, the first pass sends both; a stop that arrives meanwhile
      // is queued and goes out in the second pass; the third finds nothing and switches to direct
      // sending. Emptiness and m_direct have to be handled under one lock, or an operation queued
      // between them would stay behind.
      batch.swap(m_queue);
      if (batch.empty()) {
        m_direct = true;
        return;
      }
    }
    for (const auto& [tag, payload] : batch) send_message(tag, payload);
  }
}

// Only the proxy this client launched is taken: the endpoint serves no
// other process, and a check-in naming another process is not trusted.
void encoder_proxy_client::check_in(pid_t pid) {
  // Makes connectTo and the flush happen once, however often the proxy checks in.
  if (m_checked_in.load()) return;
  const pid_t child = m_child.load();
  if (child == 0 || pid != child) {
    vopa::errlog("received").log(0, vopa::format("check-in of process %1% ignored, not our proxy", pid));
    return;
  }
  const std::string name = endpoint_name(pid);
  connectTo(name);
  if (jorm::log_on(jorm::log_proxy))
    vopa::errlog("received").log(0, vopa::format("remote proc[%1%] checked in, flushing messages", name));
  // Set even when connectTo failed. The connected flag is clear then, so flush() drops the queued
  // messages and supervise() skips its keep-alive loop and goes on to the teardown.
  m_checked_in.store(true);
  flush();
}

// Runs on the endpoint's thread. An unreadable check-in or an unknown tag gives the link up; an
// unreadable value in the other messages loses just that message.
void encoder_proxy_client::handle(int tag, proxy_message& message) {
  vopa::errlog log("received");
  switch (static_cast<proxy_tag>(tag)) {
    case proxy_tag::check_in: {
      pid_t pid = 0;
      try {
        pid = message.pid();
      } catch (const vopa::exception&) {
        log.log(0, "unable to get remote pid");
        disconnect();
        return;
      }
      check_in(pid);
      return;
    }
    case proxy_tag::log_line: {
      std::string line;
      try {
        line = message.line();
      } catch (const vopa::exception&) {
        log.log(0, "failed to pop remote log");
        return;
      }
      vopa::errlog(nullptr).log(0, "+" + line);
      return;
    }
    case proxy_tag::stream_bytes:
      if (auto t = transport()) t->send(message.rest());
      return;
    case proxy_tag::disconnect:
      log.log(0, "disconnecting");
      disconnect();
      return;
    // The tag means different things by direction: outgoing it carries the encoder settings,
    // incoming a single flag that goes to the transport's user_active.
    case proxy_tag::settings: {
      bool active = false;
      try {
        active = message.flag();
      } catch (const vopa::exception&) {
        log.log(0, "user_active error");
        return;
      }
      log.log(0, vopa::format("user_active %1%", active ? 1 : 0));
      if (auto t = transport()) t->user_active(active);
      return;
    }
    case proxy_tag::reserved:
      if (auto t = transport()) t->reserved();
      return;
    case proxy_tag::black_screen_end: {
      std::int64_t value = 0;
      try {
        value = message.value64();
      } catch (const vopa::exception&) {
        return;
      }
      if (auto t = transport()) t->black_screen_end(value);
      return;
    }
    case proxy_tag::driver_up: {
      std::uint32_t id = 0;
      try {
        id = message.driver_id();
      } catch (const vopa::exception&) {
        return;
      }
      if (auto t = transport()) t->desktop_driver_up(id);
      return;
    }
    default:
      log.log(0, vopa::format("unknown tag %1%", tag));
      disconnect();
      return;
  }
}

void encoder_proxy_client::launch(std::unique_ptr<vopa::process>& proxy,
                                  std::unique_ptr<stream_folder>& sockets) {
  const proxy_folders folders = get_proxy_folders();
  sockets = std::make_unique<stream_folder>(folders.sockets);
  // Listening starts before the process does, so the socket is already there when the proxy looks
  // for it. A failure throws and ends up in the catch in supervise().
  start_server(sockets->path(), true);
  proxy = std::make_unique<vopa::process>(
      folders.launcher + "/jorm_stream",
      std::vector<std::string>{"-pid", std::to_string(::getpid()), folders.log, sockets->path()});
  // The proxy reads nothing from us and writes nothing we read.
  proxy->close_output();
  // Stored before expect_peer, because that call lets the endpoint serve the proxy, and check_in
  // refuses any process id while m_child is still 0.
  m_child.store(proxy->pid());
  expect_peer(proxy->pid());
  for (int step = 0; step < check_in_steps && !m_checked_in.load() && !proxy->done(); ++step)
    wait_or_disconnect(check_in_step_ms);
}

void encoder_proxy_client::supervise() {
  vopa::errlog log("encoder_proxy_client");
  // Owned here and filled in by launch(), so that whatever it had made before throwing is still
  // cleaned up at the end.
  std::unique_ptr<stream_folder> sockets;
  std::unique_ptr<vopa::process> proxy;
  try {
    launch(proxy, sockets);
    if (!m_checked_in.load()) {
      log.log(0, "cannot start proxy process binary");
    } else {
      while (connected()) {
        // The wait comes first, so the first keep-alive goes out about a second after the check-in
        // was noticed. A disconnect ends the wait early and nothing more is sent.
        if (wait_or_disconnect(keep_alive_ms)) break;
        // Goes past send_u and its queue, so a keep-alive may fall between operations that flush()
        // is still sending.
        send_message(proxy_tag::check_in, pid_payload(::getpid()));
      }
    }
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("err : %1%", e.description()));
  }

  vopa::refc_obj<jorm::encoder_ifc::transport> t;
  {
    std::lock_guard<std::mutex> hold(m_transport_mutex);
    // Taken out under the lock and closed outside it: messages that arrive from now on find no
    // transport, and close() cannot block a handler that is fetching it.
    t.swap(m_transport);
  }
  if (t) {
    // A failing close must not keep the steps below from running.
    try {
      t->close();
    } catch (const vopa::exception&) {
    }
  }
  // The flag goes first, so that later sends are dropped quietly instead of failing on a closed
  // link. Stopping the endpoint matters for lifetime too, since it holds a counted reference to
  // this object until then.
  disconnect();
  close_link();
  stop_server();
  destroy_link();
  // A proxy that still runs is killed and reaped; then nothing of the
  // stream is left in the socket folder.
  proxy.reset();
  sockets.reset();
  log.log(0, "done");
}

}  // namespace desktop
