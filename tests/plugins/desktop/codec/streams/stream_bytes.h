#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"

// Bytes in and out of the codec's streams, for the tests of the streams and
// of the layers above them.
namespace stream_test {

// What `write` puts into a fresh output stream with the given compact flag.
template <class Write>
std::string written(bool compact, Write write) {
  jorm::stream_out_nb out;
  out.set_compact(compact);
  write(out);
  out.flush();
  return out.output().to_string();
}

// A reader over bytes it holds itself.
class reading {
 public:
  explicit reading(const std::string& bytes, bool compact = false)
      : m_buffer(vopa::netbuf::from_string(bytes)) {
    in.set_buffer(&m_buffer);
    in.set_compact(compact);
  }
  reading(const reading&) = delete;
  reading& operator=(const reading&) = delete;

  // Unread bytes.
  std::size_t left() { return in.release() ? static_cast<std::size_t>(m_buffer.size()) : 0; }

  jorm::stream_in_nb in;

 private:
  vopa::netbuf m_buffer;
};

}  // namespace stream_test
