#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/encoder_settings.h"
#include "netbuf/netbuf.h"
#include "proxy/proxy_tag.h"

namespace desktop {

// One message between the plug-in and its encoder proxy: a packet of values
// followed by the tag (a signed integer), so that a reader takes the tag
// first and then the values, last pushed first.

// The payload of one frame: payload's values (or raw bytes) and the tag.
vopa::netbuf pack_message(proxy_tag tag, vopa::netbuf payload = {});

// The values before the tag, one builder per kind of value.
vopa::netbuf pid_payload(pid_t pid);                       // check_in
vopa::netbuf line_payload(const std::string& line);        // log_line
vopa::netbuf settings_payload(const jorm::encoder_settings& settings);
vopa::netbuf flag_payload(bool flag);                      // user_active
vopa::netbuf value64_payload(std::int64_t value);          // black_screen_end
vopa::netbuf byte_payload(bool on);                        // local_whiteboard
vopa::netbuf driver_payload(std::uint32_t driver_id);      // driver_up

// The most stream bytes one stream_bytes message carries: with its tag the
// frame stays below the link's largest frame.
int max_stream_chunk();

// Stream bytes cut into pieces of at most max_stream_chunk() bytes, in
// order, sharing the bytes; an empty input gives no piece.
std::vector<vopa::netbuf> split_stream_bytes(const vopa::netbuf& bytes, int chunk = max_stream_chunk());

// The reading side of one message. The accessors pop the values of a tag;
// each throws vopa::exception ("error parsing packet", or "number too big to
// be stored in native variable") for a value that is missing or malformed,
// after which the message is unusable.
class proxy_message {
 public:
  explicit proxy_message(vopa::netbuf payload) : m_rest(std::move(payload)) {}

  // Pops the tag; false when the message holds none.
  bool take_tag(int& tag);

  pid_t pid();
  std::string line();
  // Starts from the defaults; a flag the packet lacks reads as false.
  jorm::encoder_settings settings();
  bool flag();
  std::int64_t value64();
  // The one-byte value (0 or 1 as sent; any other byte is refused).
  bool byte();
  std::uint32_t driver_id();

  // What is left: the raw stream bytes of a stream_bytes message.
  const vopa::netbuf& rest() const { return m_rest; }

 private:
  vopa::netbuf m_rest;
};

}  // namespace desktop
