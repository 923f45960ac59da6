/*
 * Turns payloads into length-prefixed frames and cuts a byte stream back into them. The length
 * counts the channel field as well as the payload, so the room for payload depends on the
 * channel's encoded size. The reader moves m_start only after it has parsed a whole frame, so an
 * incomplete one is read again from its beginning on the next call.
 */
#include "tools/relay/mux_frame.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/exception.h"

namespace standin {
namespace {

std::size_t leb128_size(std::uint64_t value) {
  std::size_t size = 1;
  // Seven bits go in each byte: 127 takes one, 128 takes two, and 0 still takes one.
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

[[noreturn]] void bad_frame(const std::string& why) {
  vopa::exception e = vopa::exception::function("mux_frame_reader");
  e.stream() << ": " << why;
  throw e;
}

}  // namespace

std::size_t max_mux_payload(std::uint64_t channel) {
  return static_cast<std::size_t>(mux_frame::max_length - leb128_size(channel));
}

std::string encode_mux_frame(std::uint64_t channel, std::string_view payload) {
  if (payload.size() > max_mux_payload(channel)) {
    vopa::exception e = vopa::exception::function("encode_mux_frame");
    e.stream() << ": " << payload.size() << " bytes do not fit one frame";
    throw e;
  }
  const std::uint64_t length = leb128_size(channel) + payload.size();
  // Sized exactly: 200 bytes on channel 5 give a length of 201, which takes two bytes itself, so
  // the frame has 203.
  std::string frame(leb128_size(length) + length, '\0');
  vopa::byte_writer writer(frame.data(), frame.size());
  writer.write_leb128(length);
  writer.write_leb128(channel);
  writer.write_bytes(payload);
  return frame;
}

std::optional<mux_frame> mux_frame_reader::next() {
  vopa::byte_reader reader(std::string_view(m_buffer).substr(m_start));
  std::uint64_t length = 0;
  switch (reader.read_leb128(length)) {
    case vopa::leb128_read::truncated:
      return std::nullopt;
    case vopa::leb128_read::too_long:
      bad_frame("length field longer than ten bytes");
    case vopa::leb128_read::ok:
      break;
  }
  if (length == 0 || length > mux_frame::max_length)
    bad_frame("length " + std::to_string(length) + " out of bounds");
  std::string_view body;
  if (!reader.read_bytes(static_cast<std::size_t>(length), body)) return std::nullopt;
  vopa::byte_reader fields(body);
  mux_frame frame;
  if (fields.read_leb128(frame.channel) != vopa::leb128_read::ok)
    bad_frame("channel field does not end inside the frame");
  // What remains after the channel field is the payload. It is copied because body points into
  // m_buffer, which may be erased below.
  frame.payload.assign(body.substr(body.size() - fields.remaining()));
  // The reader began at m_start but ends where the buffer does, so this difference is an offset
  // from the buffer's front.
  m_start = m_buffer.size() - reader.remaining();
  // The taken front is dropped once it is most of the buffer, so a long
  // stream neither copies every byte again per frame nor keeps them all.
  if (m_start > m_buffer.size() / 2) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  return frame;
}

}  // namespace standin
