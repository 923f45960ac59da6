/*
 * Builds frames by putting the channel and then the length in front of the payload, and takes them
 * apart in the opposite order once a whole frame has arrived.
 */
#include "mux/mux_frame.h"

#include "base/exception.h"
#include "packet/vint.h"

namespace vopa {
namespace {

// Seven bits go in each byte: 300 >> 7 is 2, so 300 needs two bytes; 0 still needs one.
int leb128_size(unsigned long long value) {
  int n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// The LEB128 at the front; the ten-byte limit of the reader shows as this
// codec's own error.
bool read_front(const netbuf& buffer, unsigned long long& value, int& length) {
  try {
    return vint_read_front(buffer, value, length);
  } catch (const exception&) {
    throw exception::function("unpack_pkt");
  }
}

}  // namespace

int mux_frame::max_payload(long long channel) {
  return static_cast<int>(max_length) - leb128_size(static_cast<unsigned long long>(channel));
}

netbuf mux_frame::encode(long long channel, const netbuf& payload) {
  if (payload.size() > max_payload(channel)) throw exception::function("send");
  netbuf frame(payload);
  // The channel goes first because the length counts it: 10 payload bytes on channel 300 make a
  // length of 12.
  vint_push(frame, static_cast<unsigned long long>(channel), false);
  vint_push(frame, static_cast<unsigned long long>(frame.size()), false);
  return frame;
}

bool mux_frame::take(netbuf& buffer, long long& channel, netbuf& payload) {
  unsigned long long length = 0;
  int length_size = 0;
  if (!read_front(buffer, length, length_size)) return false;
  // Checked before the cast to int and before waiting for a body that could never be valid.
  if (length == 0 || length > max_length) throw exception::function("unpack_pkt");
  const int frame_size = length_size + static_cast<int>(length);
  if (buffer.size() < frame_size) return false;

  netbuf body(buffer, length_size, static_cast<int>(length));
  unsigned long long number = 0;
  int number_size = 0;
  // The body is complete, so more input cannot finish this field; buffer is still unchanged here.
  if (!read_front(body, number, number_size)) throw exception::function("unpack_pkt");
  body.erase_front(number_size);
  buffer.erase_front(frame_size);
  channel = static_cast<long long>(number);
  payload.swap(body);
  return true;
}

}  // namespace vopa
