#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "netbuf/netbuf.h"
#include "transport/sink_i.h"

namespace jorm_test {

// Hands bytes to a receiver in pieces of chosen sizes: the sizes are used in
// turn, over and over; an empty list hands every batch on whole. A piece
// size of 0 counts as 1. Deliveries happen on the calling thread.
class split_pipe {
 public:
  using receiver = std::function<void(const vopa::netbuf& piece)>;

  explicit split_pipe(receiver to, std::vector<std::size_t> sizes = {})
      : m_to(std::move(to)), m_sizes(std::move(sizes)) {}

  // Delivers to a sink's received.
  static receiver to_sink(jorm::sink_i& sink) {
    return [&sink](const vopa::netbuf& piece) { sink.received(piece); };
  }

  // One piece per byte.
  static std::vector<std::size_t> byte_by_byte() { return {1}; }

  void send(const std::string& bytes) {
    if (m_sizes.empty()) {
      if (bytes.empty()) return;
      ++m_next;
      m_to(vopa::netbuf::from_string(bytes));
      return;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t n = m_sizes[m_next % m_sizes.size()];
      ++m_next;
      if (n == 0) n = 1;
      if (n > bytes.size() - at) n = bytes.size() - at;
      m_to(vopa::netbuf::from_buffer(bytes.data() + at, static_cast<int>(n)));
      at += n;
    }
  }
  void send(const vopa::netbuf& bytes) { send(bytes.to_string()); }

  // Pieces handed on so far.
  std::size_t pieces() const { return m_next; }

 private:
  receiver m_to;
  std::vector<std::size_t> m_sizes;
  std::size_t m_next = 0;
};

}  // namespace jorm_test
