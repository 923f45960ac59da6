#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/encoder_ifc.h"
#include "netbuf/netbuf.h"

namespace jorm_test {

// An encoder's transport that keeps what the encoder sends and notifies.
// `send` calls append to one byte string; tests take it piece by piece with
// take(). Safe to read from the test's thread while the encoder runs.
class encoder_transport : public jorm::encoder_ifc::transport {
 public:
  void send(const vopa::netbuf& bytes) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bytes += bytes.to_string();
    ++m_sends;
    m_changed.notify_all();
  }
  void close() override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_closes;
    m_changed.notify_all();
  }
  void user_active(bool active) override { note(active ? "user_active 1" : "user_active 0"); }
  void reserved() override { note("reserved"); }
  void black_screen_end(std::int64_t value) override {
    note("black_screen_end " + std::to_string(value));
  }
  void desktop_driver_up(std::uint32_t id) override {
    note("desktop_driver_up " + std::to_string(id));
  }

  // Everything sent and not yet taken; taking empties it.
  std::string take() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string out;
    out.swap(m_bytes);
    return out;
  }
  std::string peek() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
  }
  int sends() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sends;
  }
  int closes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closes;
  }
  std::vector<std::string> notes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_notes;
  }

  // Waits until at least n bytes are waiting to be taken, or the transport
  // is closed; true when the bytes are there.
  template <class Duration>
  bool wait_bytes(std::size_t n, Duration limit) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, limit, [&] { return m_bytes.size() >= n || m_closes > 0; });
    return m_bytes.size() >= n;
  }
  template <class Duration>
  bool wait_closed(Duration limit) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, limit, [&] { return m_closes > 0; });
  }

 private:
  void note(std::string what) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_notes.push_back(std::move(what));
    m_changed.notify_all();
  }
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_bytes;
  int m_sends = 0;
  int m_closes = 0;
  std::vector<std::string> m_notes;
};

}  // namespace jorm_test
