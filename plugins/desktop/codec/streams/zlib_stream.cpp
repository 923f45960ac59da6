/*
 * Runs zlib over netbufs in rounds. A round takes room at the back of the output, lets zlib fill
 * it and erases the unfilled rest; when the room was filled completely, another round follows,
 * because zlib may hold more. `init` or `copy_from` must have started a stream of the matching
 * type before data goes through. The recorded type also decides which zlib function frees the
 * state.
 */
#include "streams/zlib_stream.h"

#include <algorithm>

#include "base/exception.h"

namespace jorm {

namespace {

// zlib takes counts of 32 bits.
constexpr std::size_t max_piece = 0x40000000;

// The output room of one round: about 105 % of the input zlib still holds
// plus 1024 bytes, 64 KiB when that is nothing or more than 65535.
std::uint32_t round_room(uInt pending) {
  // 1000 pending bytes give 1050 + 1024 = 2074; 62000 give 66124, which becomes 65536. The size is
  // only an estimate, since the callers' loops add rounds as needed.
  std::uint32_t c = static_cast<std::uint32_t>(pending) * 105 / 100 + 1024;
  if (pending == 0 || c > 65535) c = 65536;
  return c;
}

}  // namespace

zlib_stream::zlib_stream() = default;

zlib_stream::~zlib_stream() { end(); }

void zlib_stream::init(std::int32_t type) {
  // Frees the state of an earlier stream, whose pointer the next line overwrites.
  end();
  m_z = z_stream{};
  if (type == inflater) {
    if (inflateInit(&m_z) != Z_OK) throw vopa::exception("zlib_stream: inflateInit failed");
  } else if (type == deflater) {
    if (deflateInit2(&m_z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw vopa::exception("zlib_stream: deflateInit failed");
  } else {
    throw vopa::exception("zlib_stream: unknown type");
  }
  // Set only once zlib has accepted the stream, so after a failed start `end` has nothing to free.
  m_type = type;
}

// With the type back at none a second call does nothing, so `init`, `copy_from` and the destructor
// can call it in any state.
void zlib_stream::end() {
  if (m_type == inflater) inflateEnd(&m_z);
  if (m_type == deflater) deflateEnd(&m_z);
  m_type = none;
}

void zlib_stream::compress(vopa::netbuf& out, const void* data, std::size_t n) {
  if (m_type != deflater) throw vopa::exception::function("compress");
  const auto* from = static_cast<const Bytef*>(data);
  // Nothing to deflate is no round: zlib would answer it with Z_BUF_ERROR.
  while (n > 0) {
    const std::size_t piece = std::min(n, max_piece);
    m_z.next_in = const_cast<Bytef*>(from);
    m_z.avail_in = static_cast<uInt>(piece);
    for (;;) {
      char* room = nullptr;
      int len = 0;
      out.wish_allocate_back(static_cast<int>(round_room(m_z.avail_in)), room, len);
      m_z.next_out = reinterpret_cast<Bytef*>(room);
      m_z.avail_out = static_cast<uInt>(len);
      const int result = deflate(&m_z, Z_NO_FLUSH);
      // `avail_out` is what zlib left unfilled. Erasing it before the result check keeps unwritten
      // bytes out of the output even when the round throws.
      out.erase_back(static_cast<int>(m_z.avail_out));
      if (result != Z_OK) throw vopa::exception::function("compress");
      if (m_z.avail_out != 0) break;
    }
    from += piece;
    n -= piece;
  }
}

void zlib_stream::compress_flush(vopa::netbuf& out, int flush) {
  if (m_type != deflater) throw vopa::exception::function("compress_flush");
  // No new input: `compress` returns only after zlib has taken all of its own, so what comes out
  // here is data zlib still held back.
  m_z.next_in = nullptr;
  m_z.avail_in = 0;
  for (;;) {
    char* room = nullptr;
    int len = 0;
    out.wish_allocate_back(static_cast<int>(round_room(0)), room, len);
    m_z.next_out = reinterpret_cast<Bytef*>(room);
    m_z.avail_out = static_cast<uInt>(len);
    const int result = deflate(&m_z, flush);
    out.erase_back(static_cast<int>(m_z.avail_out));
    if (result != Z_OK) throw vopa::exception::function("compress_flush");
    if (m_z.avail_out != 0) break;
  }
}

void zlib_stream::decompress(vopa::netbuf& out, const void* data, std::size_t n, int flush,
                             std::uint64_t limit) {
  if (m_type != inflater) throw vopa::exception::function("decompress");
  const auto* from = static_cast<const Bytef*>(data);
  std::uint64_t produced = 0;
  // The body runs once even for n = 0, which lets `reset` draw out what zlib still holds.
  do {
    const std::size_t piece = std::min(n, max_piece);
    m_z.next_in = const_cast<Bytef*>(from);
    m_z.avail_in = static_cast<uInt>(piece);
    for (;;) {
      // One byte of room past the limit tells a block that would go on.
      std::uint64_t want = round_room(m_z.avail_in);
      // With limit 100 and 100 bytes produced, want is 1; if that byte gets filled, 101 > 100
      // throws below. The subtraction cannot wrap, because a round that passes the limit does not
      // come back here.
      if (limit - produced < want) want = limit - produced + 1;
      char* room = nullptr;
      int len = 0;
      out.wish_allocate_back(static_cast<int>(want), room, len);
      const int offered = len;
      // The buffer may offer more room than was asked for. Without this cap zlib could run far
      // past the limit; `offered` keeps the full size for the erase.
      if (static_cast<std::uint64_t>(len) > want) len = static_cast<int>(want);
      m_z.next_out = reinterpret_cast<Bytef*>(room);
      m_z.avail_out = static_cast<uInt>(len);
      // Z_BUF_ERROR only means that the round could make no progress, as with empty input or after
      // a round that filled its room exactly, so it is not treated as a failure.
      const int result = inflate(&m_z, flush);
      const std::uint64_t filled = static_cast<std::uint64_t>(len) - m_z.avail_out;
      // If 4096 bytes were offered and 1 was filled, 4095 go. The filled bytes stay in `out` even
      // when a check below throws.
      out.erase_back(offered - static_cast<int>(filled));
      produced += filled;
      // The streams of this protocol never end: an end is as wrong as
      // damaged data.
      if (result != Z_OK && result != Z_BUF_ERROR) throw vopa::exception::function("decompress");
      if (produced > limit) throw vopa::exception("zlib_stream: inflated data above limit");
      if (m_z.avail_out != 0) break;
    }
    from += piece;
    n -= piece;
  } while (n > 0);
}

void zlib_stream::reset() {
  vopa::netbuf scratch;
  if (m_type == deflater) {
    // The flushed bytes land in `scratch` and are dropped. A caller whose peer needs them must
    // flush into its own buffer first.
    compress_flush(scratch, Z_FULL_FLUSH);
    if (deflateReset(&m_z) != Z_OK) throw vopa::exception("zlib_stream: deflateReset failed");
  } else if (m_type == inflater) {
    decompress(scratch, nullptr, 0, Z_SYNC_FLUSH);
    inflateReset(&m_z);
  }
}

// Assigning `m_z` directly would leave two objects pointing at one internal state that both would
// free, so zlib's own copy functions duplicate it. A source without a stream leaves this object
// ended.
void zlib_stream::copy_from(const zlib_stream* other) {
  if (!other) return;
  end();
  if (other->m_type == none) return;
  m_z = z_stream{};
  // zlib's copy functions take a non-const source but do not change it.
  auto* source = const_cast<z_stream*>(&other->m_z);
  if (other->m_type == deflater) {
    if (deflateCopy(&m_z, source) != Z_OK) throw vopa::exception("zlib_stream: deflateInit failed");
  } else {
    if (inflateCopy(&m_z, source) != Z_OK) throw vopa::exception("zlib_stream: inflateInit failed");
  }
  // Comes last, so a failed copy leaves this object without a stream.
  m_type = other->m_type;
}

}  // namespace jorm
