#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/relay/byte_layer.h"

namespace standin {

class tls_server;

// One accepted connection of the relay, used by the one thread that serves
// it: reads, writes and waits through its stack of byte layers (the socket,
// then any TLS sessions started on it). Every wait also ends when the relay
// stops (its stop descriptor becomes readable), when drop() is called from
// any thread, when a deadline that is set passes, or, for reads, when another
// thread calls wake(), so a thread blocked here can always be released.
// Reading can also be held from any thread (hold_reads): while a hold is
// set, read_some takes nothing from the client and waits for a wake-up only,
// so the serving thread still writes what is queued for the client.
class connection_io {
 public:
  using clock = std::chrono::steady_clock;
  // File descriptors one connection holds: its socket and two event
  // descriptors (wake-up and drop).
  static constexpr int descriptors = 3;

  enum class wait_result {
    data,    // bytes were appended
    woken,   // wake() was called
    closed,  // the client closed, the connection failed, was dropped, its
             // deadline passed, or the relay stops
  };

  // Takes over the connected socket; stop_fd belongs to the relay.
  connection_io(int fd, int stop_fd);
  ~connection_io();
  connection_io(const connection_io&) = delete;
  connection_io& operator=(const connection_io&) = delete;

  // Runs the server side of a TLS handshake over the current top layer;
  // `already_read` holds bytes taken from that layer that belong to the
  // handshake. All later reads and writes go through the new session.
  // Throws vopa::exception when the handshake fails.
  void start_tls(const tls_server& server, std::string already_read);
  // How many TLS sessions are stacked.
  std::size_t tls_layers() const { return m_layers.size() - 1; }

  // Waits for bytes from the client or a wake-up, then appends all that the
  // connection holds at that moment (up to 256 KiB), so the relay reads as
  // fast as a client can send. While reads are held it reads nothing and
  // returns `woken` on the next wake-up.
  wait_result read_some(std::string& into);
  // Throws vopa::exception when the client is gone or the wait ends.
  void write_all(std::string_view bytes);
  // Sleeps; false when the relay stops or the connection is dropped first.
  bool pause(std::chrono::milliseconds time);

  // Waits that are still going at `when` end as closed; none when empty.
  void set_deadline(std::optional<clock::time_point> when) { m_deadline = when; }
  bool deadline_passed() const { return m_deadline_passed; }

  // Any thread: ends the current or next read_some with `woken`.
  void wake();
  // Any thread: ends every wait, now and later, as closed.
  void drop();
  bool dropped() const { return m_dropped; }

  // Any thread: sets or clears one reason (a bit) for holding reads; the
  // serving thread is woken either way, so a new hold takes effect before
  // its next read and a cleared one lets it read again.
  void hold_reads(unsigned reason, bool on);
  unsigned read_holds() const { return m_read_holds; }
  // Bytes taken from the top layer so far.
  std::uint64_t bytes_read() const { return m_bytes_read; }

 private:
  // Waits until the socket is ready for `events`, a wake-up (when
  // `wakeable`), the stop, the drop or the deadline; false unless the socket
  // is ready.
  bool wait_socket(short events, bool wakeable, bool* woken);
  // One read of the top layer appended to `into`: how many bytes, 0 when
  // none are ready. Sets `ended` when the connection is over, else `events`
  // to what the next read waits for.
  std::size_t read_once(std::string& into, short& events, bool& ended);
  // A read_some while reads are held: waits for a wake-up, the stop, the
  // drop or the deadline, reading nothing.
  wait_result wait_held();
  int poll_timeout();
  byte_layer& top() { return *m_layers.back(); }

  int m_fd;
  int m_stop_fd;
  int m_wake_fd;
  int m_drop_fd;
  std::atomic<bool> m_dropped{false};
  std::atomic<unsigned> m_read_holds{0};
  std::atomic<std::uint64_t> m_bytes_read{0};
  std::optional<clock::time_point> m_deadline;
  bool m_deadline_passed = false;
  std::vector<std::unique_ptr<byte_layer>> m_layers;  // bottom first
  std::vector<char> m_buffer;                         // what each read fills
};

}  // namespace standin
