#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// One frame of a reconnect-queue ("RQ") stream, the same in both
// directions. A data packet is the LEB128 of its size + 1, then its bytes
// (so its header is never 0). A control packet is the byte 00, the LEB128
// of its body's size, then the body: a vopa_packet whose int type is pushed
// last. Type 0 is an acknowledgement, the count of data packets the sender
// has received pushed (unsigned 64-bit) before the type; type 1 asks the
// receiver to acknowledge; any other type means nothing.
struct rq_frame {
  enum class kind { data, ack, ack_request, other };

  // Bounds of what either side takes: a larger data packet or control body
  // is a fault of the sender.
  static constexpr std::uint64_t max_data = 64ull * 1024 * 1024;
  static constexpr std::uint64_t max_control = 256;

  kind what = kind::data;
  std::string payload;      // data
  std::uint64_t count = 0;  // ack
};

// Throws vopa::exception for a payload over max_data.
std::string encode_rq_data(std::string_view payload);
std::string encode_rq_ack(std::uint64_t received);
std::string encode_rq_ack_request();

// Takes frames off the front of one direction of an RQ stream as it arrives
// in pieces.
class rq_frame_reader {
 public:
  void append(std::string_view bytes) { m_buffer.append(bytes); }
  // The next whole frame; none while it is incomplete. Throws
  // vopa::exception (the bytes are then unusable) for a header that has not
  // ended after ten bytes, a data packet over max_data or a control body
  // over max_control (as soon as the header says so), and a control body
  // that does not decode for its type.
  std::optional<rq_frame> next();
  // Bytes received but not yet taken as frames.
  std::size_t buffered() const { return m_buffer.size() - m_start; }

 private:
  std::string m_buffer;
  std::size_t m_start = 0;  // bytes at the front already taken
};

}  // namespace standin
