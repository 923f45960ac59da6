#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "fakes/scripted_desktop_driver.h"
#include "runtime/refc_obj.h"
#include "support/loopback_listener.h"
#include "tcp_bridge.h"

// Our encoder serving one viewer on a loopback TCP port, over a scripted
// desktop driver: the first connection is accepted on a thread of its own,
// which bridges the socket to a new encoder and starts it (the encoder then
// sends its version). The viewer may connect before that; the listener
// holds the connection.
namespace ends_test {

// The encoder's transport: protocol bytes to the socket, the notifications
// dropped.
class socket_encoder_transport : public jorm::encoder_ifc::transport {
 public:
  explicit socket_encoder_transport(std::shared_ptr<tcp_bridge> bridge) : m_output(std::move(bridge)) {}
  void send(const vopa::netbuf& bytes) override { m_output.send(bytes); }
  void close() override {
    m_output.close();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
  }
  void user_active(bool) override {}
  void reserved() override {}
  void black_screen_end(std::int64_t) override {}
  void desktop_driver_up(std::uint32_t) override {}

  bool wait_closed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_closed; });
  }

 private:
  bridge_output m_output;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_closed = false;
};

class encoder_server {
 public:
  explicit encoder_server(vopa::refc_obj<jorm_test::scripted_desktop_driver> driver) : m_driver(driver) {
    jorm::set_desktop_driver_factory(
        [driver](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(driver); });
    m_accepter = std::thread([this] {
      const int fd = m_listener.accept();
      if (fd < 0) return;
      if (m_closing) {
        ::close(fd);
        return;
      }
      auto bridge = std::make_shared<tcp_bridge>(fd);
      auto transport = vopa::refc_obj<socket_encoder_transport>(new socket_encoder_transport(bridge));
      auto encoder = vopa::refc_obj<jorm::encoder>(new jorm::encoder(transport));
      bridge->start([encoder](const vopa::netbuf& bytes) { encoder->received(bytes); },
                    [encoder] { encoder->stop(); });
      encoder->start();
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_bridge = bridge;
      m_transport = transport;
      m_encoder = encoder;
    });
  }

  // Stops the bridge's reader, then the encoder, and waits (with a limit)
  // for the encoder to close its transport.
  ~encoder_server() {
    bool accepted;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      accepted = static_cast<bool>(m_encoder);
      m_closing = !accepted;
    }
    // A viewer that never came: a connection of our own ends the wait.
    if (!accepted) ::close(m_listener.connect());
    m_accepter.join();
    if (m_bridge) {
      m_bridge->stop();
      m_encoder->stop();
      m_transport->wait_closed(std::chrono::seconds(20));
    }
    jorm::set_desktop_driver_factory({});
  }

  encoder_server(const encoder_server&) = delete;
  encoder_server& operator=(const encoder_server&) = delete;

  std::uint16_t port() const { return m_listener.port(); }
  jorm_test::scripted_desktop_driver& driver() { return *m_driver; }

 private:
  qor_test::loopback_listener m_listener;
  vopa::refc_obj<jorm_test::scripted_desktop_driver> m_driver;
  std::thread m_accepter;
  std::mutex m_mutex;
  std::atomic<bool> m_closing{false};
  std::shared_ptr<tcp_bridge> m_bridge;
  vopa::refc_obj<socket_encoder_transport> m_transport;
  vopa::refc_obj<jorm::encoder> m_encoder;
};

}  // namespace ends_test
