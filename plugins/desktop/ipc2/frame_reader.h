#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "netbuf/netbuf.h"

namespace vopa::ipc2 {

// Cuts a byte stream of frames into payloads, however the bytes arrive: each
// frame is an 8-byte signed length in host byte order and that many payload
// bytes. A length below 1 or above max_frame (ipc2/ipc2.h) can never be
// served: feed throws vopa::exception and the reader must not be fed again.
class frame_reader {
 public:
  // Takes the next bytes of the stream; every payload they complete is
  // queued for take. Throws on a bad length; the payloads completed before
  // it stay queued.
  void feed(const char* data, std::size_t size);

  // Moves the oldest complete payload into out; false when there is none.
  bool take(vopa::netbuf& out);

  // True while a frame is begun but not complete (a length or payload cut).
  bool inside_frame() const { return m_header_have > 0 || m_remaining > 0; }

 private:
  void begin_payload();

  unsigned char m_header[8] = {};
  std::size_t m_header_have = 0;  // bytes of the length field seen
  std::size_t m_remaining = 0;    // payload bytes still to come
  vopa::netbuf m_payload;         // the payload being gathered
  std::deque<vopa::netbuf> m_ready;
};

}  // namespace vopa::ipc2
