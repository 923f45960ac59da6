#include "compress/zlib_compress.h"

#include <zlib.h>

#include <algorithm>

#include "base/exception.h"
#include "compress/zlib_output_rounds.h"

namespace vopa {

zlib_compress::zlib_compress(bool gzip) : m_stream(std::make_unique<z_stream>()) {
  // Window bits 15 write the zlib framing; 16 more switch to gzip's.
  const int window_bits = gzip ? 31 : 15;
  if (deflateInit2(m_stream.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw exception::function("zlib_compress");
}

zlib_compress::~zlib_compress() { deflateEnd(m_stream.get()); }

void zlib_compress::push(netbuf& out, const char* data, unsigned long length) {
  z_stream& stream = *m_stream;
  do {
    const unsigned long slice = std::min(length, zlib_output_rounds::max_input_slice);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(slice);
    zlib_output_rounds::run(
        stream, out, ~0ULL, [](z_stream& s) { return deflate(&s, Z_NO_FLUSH); },
        [](int result, int) {
          // "Buffer error" only says that no progress was possible.
          if (result != Z_OK && result != Z_BUF_ERROR) throw exception::function("push");
        });
    // While it has room, deflate takes all input; input left over means the
    // stream has been finished and refuses more.
    if (stream.avail_in != 0) throw exception::function("push");
    data += slice;
    length -= slice;
  } while (length > 0);
}

void zlib_compress::push(netbuf& out, const netbuf& in) {
  // A handle of our own, so that appending to out cannot change the pieces
  // we walk when out is in.
  const netbuf source(in);
  for (netbuf::iterator it(source); it.valid(); it.next()) {
    const char* piece = nullptr;
    int length = 0;
    it.get(piece, length);
    push(out, piece, static_cast<unsigned long>(length));
  }
}

void zlib_compress::finish(netbuf& out) {
  z_stream& stream = *m_stream;
  stream.next_in = nullptr;
  stream.avail_in = 0;
  zlib_output_rounds::run(
      stream, out, ~0ULL, [](z_stream& s) { return deflate(&s, Z_FINISH); },
      [](int result, int) {
        if (result != Z_OK && result != Z_STREAM_END) throw exception::function("finish");
      });
}

}  // namespace vopa
