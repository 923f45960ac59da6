#pragma once

#include <cstdint>
#include <mutex>

namespace standin {

class connection_io;

// What others may do to one accepted connection from any thread while it is
// served, and for as long as they keep the handle: close it and hold its
// reads. Once the connection's serving has ended, every call does nothing.
class connection_control {
 public:
  // Reasons for holding a connection's reads; each is set and cleared on its
  // own, and reading goes on only when none is set.
  static constexpr unsigned paused = 1;        // the "pause" knob
  static constexpr unsigned backpressure = 2;  // a partner holds too much

  explicit connection_control(int number) : m_number(number) {}
  connection_control(const connection_control&) = delete;
  connection_control& operator=(const connection_control&) = delete;

  int number() const { return m_number; }

  // The serving thread: the connection it serves, then null when it ends.
  void attach(connection_io* io);

  // Closes the connection, as "drop <conn>" does.
  void drop();
  void hold_reads(unsigned reason, bool on);
  // The reasons set now; 0 once the serving has ended.
  unsigned read_holds() const;
  // Bytes read from the client so far (the count stays after the end).
  std::uint64_t bytes_read() const;

 private:
  const int m_number;
  mutable std::mutex m_mutex;
  connection_io* m_io = nullptr;
  std::uint64_t m_final_bytes_read = 0;
};

}  // namespace standin
