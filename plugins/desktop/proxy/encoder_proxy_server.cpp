#include "proxy/encoder_proxy_server.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "core/thread_executor.h"
#include "encoder/encoder.h"
#include "log/errlog.h"
#include "proxy/log_forwarder.h"

namespace desktop {
namespace {

constexpr long long keep_alive_ms = 1000;
// How long the shutdown waits for the encoder's stop to reach close(),
// which comes after its driver let go of every key and button.
constexpr long long stop_wait_ms = 1000;

// Shuts the encoder's thread down and joins it: the tasks still queued run,
// the last of them deleting the encoder. The object stays allocated for the
// rest of the process, since a delayed task of the encoder may still try to
// post to it (and is refused).
void retire(std::unique_ptr<jorm::thread_executor> thread) {
  if (!thread) return;
  thread->shutdown();
  thread->join();
  static std::mutex* lock = new std::mutex;
  static auto* retired = new std::vector<std::unique_ptr<jorm::thread_executor>>;
  std::lock_guard<std::mutex> hold(*lock);
  retired->push_back(std::move(thread));
}

}  // namespace

encoder_proxy_server::encoder_proxy_server(encoder_factory factory) : m_factory(std::move(factory)) {}

encoder_proxy_server::~encoder_proxy_server() = default;

vopa::refc_obj<jorm::encoder_ifc> encoder_proxy_server::encoder() const {
  std::lock_guard<std::mutex> hold(m_encoder_mutex);
  return m_encoder;
}

void encoder_proxy_server::send(const vopa::netbuf& bytes) {
  for (const auto& piece : split_stream_bytes(bytes)) send_message(proxy_tag::stream_bytes, piece);
}

void encoder_proxy_server::close() {
  send_message(proxy_tag::disconnect, {});
  close_link();
  disconnect();
  m_closed.raise();
}

void encoder_proxy_server::user_active(bool active) {
  send_message(proxy_tag::settings, flag_payload(active));
}

void encoder_proxy_server::reserved() { send_message(proxy_tag::reserved, {}); }

void encoder_proxy_server::black_screen_end(std::int64_t value) {
  send_message(proxy_tag::black_screen_end, value64_payload(value));
}

void encoder_proxy_server::desktop_driver_up(std::uint32_t driver_id) {
  send_message(proxy_tag::driver_up, driver_payload(driver_id));
}

void encoder_proxy_server::broken() {
  vopa::errlog("broken").log(0, "broken pipe");
  disconnect();
}

void encoder_proxy_server::stop_log_forwarding() { end_log_forwarding(); }

void encoder_proxy_server::handle(int tag, proxy_message& message) {
  vopa::errlog log("received");
  const auto target = encoder();
  if (!target) {
    log.log(0, "null encoder, bailing out");
    log.log(0, "unknown tag 255");
    disconnect();
    return;
  }
  switch (static_cast<proxy_tag>(tag)) {
    case proxy_tag::check_in:
      try {
        message.pid();  // read and dropped
      } catch (const vopa::exception&) {
        log.log(0, "unable to get remote pid");
        disconnect();
      }
      return;
    case proxy_tag::start:
      log.log(0, "start");
      target->start();
      return;
    case proxy_tag::stream_bytes:
      target->received(message.rest());
      return;
    case proxy_tag::stop:
      log.log(0, "broken");
      target->stop();
      return;
    case proxy_tag::settings:
      target->set_settings(message.settings());
      return;
    case proxy_tag::local_whiteboard:
      target->set_local_whiteboard(message.byte());
      return;
    default:
      log.log(0, vopa::format("unknown tag %1%", tag));
      disconnect();
      return;
  }
}

void encoder_proxy_server::handler_task(const std::function<void()>& stop_app) {
  vopa::errlog log("ipc_handler");
  vopa::refc_obj<jorm::encoder_ifc::transport> self(this);
  vopa::refc_obj<jorm::encoder_ifc> made;
  // The real encoder runs on a thread owned here, so that the shutdown can
  // wait for its last task (and with it the encoder's end) before the
  // process goes on to exit.
  std::unique_ptr<jorm::thread_executor> thread;
  try {
    if (m_factory) {
      made = m_factory(self);
    } else {
      thread = std::make_unique<jorm::thread_executor>();
      made = vopa::refc_obj<jorm::encoder_ifc>(new jorm::encoder(self, jorm::encoder_runtime{thread->executor(), {}}));
    }
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("cannot make the encoder: %1%", e.description()));
    disconnect();
  }
  {
    std::lock_guard<std::mutex> hold(m_encoder_mutex);
    m_encoder = made;
  }
  if (made) {
    send_message(proxy_tag::check_in, pid_payload(::getpid()));
    while (connected()) {
      if (wait_or_disconnect(keep_alive_ms)) break;
      send_message(proxy_tag::check_in, pid_payload(::getpid()));
    }
  }

  log.log(0, "shutdown");
  stop_log_forwarding();
  close_link();
  if (made) {
    made->stop();
    m_closed.wait_ms(stop_wait_ms);
  }
  stop_server();
  destroy_link();
  log.log(0, "exit");
  {
    std::lock_guard<std::mutex> hold(m_encoder_mutex);
    m_encoder.reset();
  }
  made.reset();
  retire(std::move(thread));
  stop_app();
}

}  // namespace desktop
