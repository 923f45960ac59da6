/*
 * Turns RQ frames into bytes and back. The encoders put LEB128 sizes before a payload or a packed
 * control body. The reader collects bytes, and next cuts one frame at a time from m_start on,
 * leaving its state alone while the frame is incomplete, so a caller appends more and asks again.
 */
#include "tools/relay/rq_frame.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/exception.h"
#include "packet/packet.h"

namespace standin {
namespace {

std::string leb128(std::uint64_t value) {
  // LEB128 carries seven bits a byte, so ten bytes hold any 64-bit value; 300 becomes AC 02.
  char bytes[10];
  vopa::byte_writer writer(bytes, sizeof bytes);
  writer.write_leb128(value);
  return std::string(bytes, sizeof bytes - writer.remaining());
}

std::string control(const std::string& body) { return std::string(1, '\0') + leb128(body.size()) + body; }

[[noreturn]] void bad_frame(const std::string& why) {
  vopa::exception e = vopa::exception::function("rq_frame_reader");
  e.stream() << ": " << why;
  throw e;
}

// Reads one LEB128 header; false while it is incomplete.
bool read_header(vopa::byte_reader& reader, std::uint64_t& value) {
  switch (reader.read_leb128(value)) {
    case vopa::leb128_read::truncated:
      return false;
    case vopa::leb128_read::too_long:
      // bad_frame does not return, so control cannot fall into the next case.
      bad_frame("header longer than ten bytes");
    case vopa::leb128_read::ok:
      break;
  }
  return true;
}

rq_frame decode_control(std::string body) {
  rq_frame frame;
  int type = 0;
  vopa::vopa_packet<int>::pop(body, type);
  if (type == 0) {
    frame.what = rq_frame::kind::ack;
    unsigned long long count = 0;
    vopa::vopa_packet<unsigned long long>::pop(body, count);
    frame.count = count;
  } else {
    frame.what = type == 1 ? rq_frame::kind::ack_request : rq_frame::kind::other;
  }
  return frame;
}

}  // namespace

std::string encode_rq_data(std::string_view payload) {
  if (payload.size() > rq_frame::max_data) {
    vopa::exception e = vopa::exception::function("encode_rq_data");
    e.stream() << ": " << payload.size() << " bytes do not fit one packet";
    throw e;
  }
  // The added 1 gives an empty payload the header 1 and keeps 0 free to mark control frames.
  return leb128(payload.size() + 1) + std::string(payload);
}

std::string encode_rq_ack(std::uint64_t received) {
  std::string body;
  // The count goes in before the type because decode_control pops the type first.
  vopa::vopa_packet<unsigned long long>::push(body, received);
  vopa::vopa_packet<int>::push(body, 0);
  return control(body);
}

std::string encode_rq_ack_request() {
  std::string body;
  vopa::vopa_packet<int>::push(body, 1);
  return control(body);
}

std::optional<rq_frame> rq_frame_reader::next() {
  vopa::byte_reader reader(std::string_view(m_buffer).substr(m_start));
  std::uint64_t header = 0;
  if (!read_header(reader, header)) return std::nullopt;
  const bool is_control = header == 0;
  // A data header of 4 means 3 bytes. For a control frame this wraps around, but the second header
  // overwrites it before it is used.
  std::uint64_t size = header - 1;
  if (is_control) {
    if (!read_header(reader, size)) return std::nullopt;
    // Checked before the body is awaited, so an oversized frame is refused without buffering it.
    if (size > rq_frame::max_control)
      bad_frame("control body of " + std::to_string(size) + " bytes");
  } else if (size > rq_frame::max_data) {
    bad_frame("data packet of " + std::to_string(size) + " bytes");
  }
  std::string_view body;
  if (!reader.read_bytes(static_cast<std::size_t>(size), body)) return std::nullopt;
  // Taken before the body is decoded: a body that does not decode is
  // refused, and the frame is gone with it.
  m_start = m_buffer.size() - reader.remaining();
  // Copied first, because `body` points into m_buffer and the erase below would invalidate it.
  std::string bytes(body);
  // Erasing moves the remaining bytes, so it waits until over half the buffer is used up: of 100
  // bytes, 50 taken stay and 51 are erased.
  if (m_start > m_buffer.size() / 2) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  if (!is_control) {
    rq_frame frame;
    frame.payload = std::move(bytes);
    return frame;
  }
  return decode_control(std::move(bytes));
}

}  // namespace standin
