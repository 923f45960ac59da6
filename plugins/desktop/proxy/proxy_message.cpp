/*
 * Builds and reads the frames exchanged over the link. A builder pushes a value, pack_message puts
 * the tag behind it, and the reader takes the tag off before it calls the accessor that suits it.
 * Builder and accessor must name the same packet type, since that type selects the encoding.
 */
#include "proxy/proxy_message.h"

#include <algorithm>

#include "base/exception.h"
#include "ipc2/ipc2.h"
#include "packet/packet.h"
#include "packet/packet_carrier.h"

namespace desktop {
namespace {

// A tag needs at most 5 bytes (4 magnitude bytes and the count byte).
constexpr int tag_room = 16;

template <class T>
vopa::netbuf payload_of(const T& value) {
  vopa::netbuf payload;
  vopa::vopa_packet<T>::push(payload, value);
  return payload;
}

template <class T>
T pop_value(vopa::netbuf& packet) {
  T value{};
  vopa::vopa_packet<T>::pop(packet, value);
  return value;
}

}  // namespace

vopa::netbuf pack_message(proxy_tag tag, vopa::netbuf payload) {
  // The tag has to be pushed last, because values are popped from the end.
  vopa::vopa_packet<int>::push(payload, static_cast<int>(tag));
  return payload;
}

vopa::netbuf pid_payload(pid_t pid) { return payload_of<int>(static_cast<int>(pid)); }
vopa::netbuf line_payload(const std::string& line) { return payload_of<std::string>(line); }
vopa::netbuf flag_payload(bool flag) { return payload_of<bool>(flag); }
vopa::netbuf value64_payload(std::int64_t value) { return payload_of<long long>(value); }
vopa::netbuf byte_payload(bool on) { return payload_of<unsigned int>(on ? 1u : 0u); }
vopa::netbuf driver_payload(std::uint32_t driver_id) {
  return payload_of<int>(static_cast<int>(driver_id));
}

vopa::netbuf settings_payload(const jorm::encoder_settings& settings) {
  vopa::netbuf payload;
  jorm::push_encoder_settings(payload, settings);
  return payload;
}

// Leaves tag_room bytes of the largest frame for the tag that pack_message appends.
int max_stream_chunk() { return static_cast<int>(vopa::ipc2::max_frame) - tag_room; }

std::vector<vopa::netbuf> split_stream_bytes(const vopa::netbuf& bytes, int chunk) {
  std::vector<vopa::netbuf> pieces;
  const int size = bytes.size();
  if (size <= chunk) {
    if (size > 0) pieces.push_back(bytes);
    return pieces;
  }
  // chunk must be positive, since it is the loop's step. With 25 bytes and a chunk of 10, the
  // pieces start at 0, 10 and 20 and hold 10, 10 and 5 bytes.
  for (int offset = 0; offset < size; offset += chunk)
    pieces.emplace_back(bytes, offset, std::min(chunk, size - offset));
  return pieces;
}

bool proxy_message::take_tag(int& tag) {
  try {
    tag = pop_value<int>(m_rest);
    return true;
  } catch (const vopa::exception&) {
    // A missing or malformed tag becomes a plain false, so the caller needs no handler for it; tag
    // then keeps its earlier value.
    return false;
  }
}

pid_t proxy_message::pid() { return static_cast<pid_t>(pop_value<int>(m_rest)); }
std::string proxy_message::line() { return pop_value<std::string>(m_rest); }
bool proxy_message::flag() { return pop_value<bool>(m_rest); }
std::int64_t proxy_message::value64() { return pop_value<long long>(m_rest); }

bool proxy_message::byte() {
  const unsigned int value = pop_value<unsigned int>(m_rest);
  // The value travels as an unsigned integer, so a 2 would parse; it is refused here rather than
  // read as true.
  if (value > 1) vopa::throw_packet_parse_error();
  return value != 0;
}

std::uint32_t proxy_message::driver_id() {
  // Undoes the cast in driver_payload, so ids above the signed range come back unchanged.
  return static_cast<std::uint32_t>(pop_value<int>(m_rest));
}

jorm::encoder_settings proxy_message::settings() {
  jorm::encoder_settings settings;
  jorm::pop_encoder_settings(m_rest, settings);
  return settings;
}

}  // namespace desktop
