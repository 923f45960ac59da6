#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// One frame of a MUXV2 stream (and of the plaintext inside its TLS channel
// 1): the length of what follows as unsigned LEB128, the channel as unsigned
// LEB128, then the payload.
struct mux_frame {
  // The largest length field either side may send.
  static constexpr std::uint64_t max_length = 0xFFFFFF;

  std::uint64_t channel = 0;
  std::string payload;
};

// The payload's frame on the channel. Throws vopa::exception when the
// length would pass max_length.
std::string encode_mux_frame(std::uint64_t channel, std::string_view payload);
// The most payload bytes one frame on the channel can carry.
std::size_t max_mux_payload(std::uint64_t channel);

// Takes frames off the front of a byte stream that arrives in pieces.
class mux_frame_reader {
 public:
  void append(std::string_view bytes) { m_buffer.append(bytes); }
  // The next whole frame; none while it is incomplete. Throws
  // vopa::exception (the bytes are then unusable) for a length of 0 or
  // above max_length, as soon as the length field is complete, for a length
  // field that has not ended after ten bytes, and for a frame whose channel
  // field does not end inside it.
  std::optional<mux_frame> next();
  // Bytes received but not yet taken as frames.
  std::size_t buffered() const { return m_buffer.size() - m_start; }

 private:
  std::string m_buffer;
  std::size_t m_start = 0;  // bytes at the front already taken
};

}  // namespace standin
