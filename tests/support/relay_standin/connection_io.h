#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class tls_server;
class tls_session;

// One accepted connection of the stand-in, used by the one thread that
// serves it: reads, writes and waits, over plain TCP or TLS. Every wait also
// ends when the stand-in stops (its stop descriptor becomes readable) or,
// for reads, when another thread calls wake(), so a thread blocked here can
// always be released.
class connection_io {
 public:
  enum class wait_result {
    data,    // bytes were appended
    woken,   // wake() was called
    closed,  // the client closed, the connection failed, or the stand-in stops
  };

  // Takes over the connected socket; stop_fd belongs to the stand-in.
  connection_io(int fd, int stop_fd);
  ~connection_io();
  connection_io(const connection_io&) = delete;
  connection_io& operator=(const connection_io&) = delete;

  // Runs the server side of a TLS handshake; all later reads and writes go
  // through TLS. Throws vopa::exception when the handshake fails.
  void start_tls(const tls_server& server);

  // Waits for bytes from the client or a wake-up, then appends all that the
  // connection holds at that moment (up to 256 KiB), so the stand-in reads
  // as fast as a client can send.
  wait_result read_some(std::string& into);
  // Throws vopa::exception when the client is gone or the stand-in stops.
  void write_all(std::string_view bytes);
  // Sleeps; false when the stand-in stops first.
  bool pause(std::chrono::milliseconds time);

  // Any thread: ends the current or next read_some with `woken`.
  void wake();

 private:
  // Waits until the socket is ready for `events`, a wake-up (when
  // `wakeable`) or the stop; false unless the socket is ready.
  bool wait_socket(short events, bool wakeable, bool* woken);
  // One read (one TLS record, or one recv) appended to `into`: how many
  // bytes, 0 when none are ready. Sets `ended` when the connection is over,
  // else `events` to what the next read waits for.
  std::size_t read_once(std::string& into, short& events, bool& ended);
  void take_wake();

  int m_fd;
  int m_stop_fd;
  int m_wake_fd;
  std::unique_ptr<tls_session> m_tls;
  std::vector<char> m_buffer;  // what each read fills
};

}  // namespace standin
