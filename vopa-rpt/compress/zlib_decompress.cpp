#include "compress/zlib_decompress.h"

#include <zlib.h>

#include <algorithm>

#include "base/exception.h"
#include "compress/zlib_output_rounds.h"

namespace vopa {

zlib_decompress::zlib_decompress(bool gzip, unsigned long long output_limit)
    : m_stream(std::make_unique<z_stream>()), m_output_limit(output_limit) {
  // Window bits 15 read the zlib framing only; 16 more read gzip's only.
  if (inflateInit2(m_stream.get(), gzip ? 31 : 15) != Z_OK)
    throw exception::function("zlib_decompress");
}

zlib_decompress::~zlib_decompress() { inflateEnd(m_stream.get()); }

bool zlib_decompress::push(netbuf& out, const char* data, unsigned long length) {
  if (m_finished) return false;
  z_stream& stream = *m_stream;
  const auto check = [&](int result, int written) {
    if (result == Z_STREAM_END)
      m_finished = true;
    else if (result != Z_OK && result != Z_BUF_ERROR)
      throw exception::function("push");
    m_output_size += static_cast<unsigned long long>(written);
    if (m_output_size > m_output_limit) {
      out.erase_back(static_cast<int>(m_output_size - m_output_limit));
      m_output_size = m_output_limit;
      exception failure = exception::function("push");
      failure.stream() << ": inflated data exceeds the limit of " << m_output_limit << " bytes";
      throw failure;
    }
  };
  do {
    const unsigned long slice = std::min(length, zlib_output_rounds::max_input_slice);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(slice);
    // One byte of room beyond the limit shows whether the stream would pass it.
    const unsigned long long allowed = m_output_limit - m_output_size;
    const unsigned long long room_cap = allowed == ~0ULL ? allowed : allowed + 1;
    zlib_output_rounds::run(
        stream, out, room_cap, [](z_stream& s) { return inflate(&s, Z_NO_FLUSH); }, check);
    data += slice;
    length -= slice;
  } while (length > 0 && !m_finished);
  return true;
}

bool zlib_decompress::push(netbuf& out, const netbuf& in) {
  if (m_finished) return false;
  // A handle of our own, so that appending to out cannot change the pieces
  // we walk when out is in.
  const netbuf source(in);
  for (netbuf::iterator it(source); it.valid() && !m_finished; it.next()) {
    const char* piece = nullptr;
    int length = 0;
    it.get(piece, length);
    push(out, piece, static_cast<unsigned long>(length));
  }
  return true;
}

void zlib_decompress::finish() const {
  if (m_finished) return;
  exception failure = exception::function("finish");
  failure.stream() << ": the compressed stream is truncated";
  throw failure;
}

}  // namespace vopa
