#include "streams/stream_in_zip.h"

namespace jorm {

stream_in_zip::stream_in_zip(stream_in& source, zlib_holder& holder, std::uint64_t inflate_limit)
    : m_from(&source), m_limit(inflate_limit) {
  if (!holder) {
    zlib_holder created(new zlib_stream);
    created->init(zlib_stream::inflater);
    holder = created;
  }
  m_inflater = holder;
  m_pending = source.read_compact_u32();
}

stream_in_zip::~stream_in_zip() {
  m_inflater.reset();
  m_inflated.clear();
}

std::size_t stream_in_zip::inflate_pending(std::size_t n, bool wait) {
  if (m_pending != 0) {
    // The whole block first: until it has arrived nothing is inflated and
    // the source stays where it was.
    m_from->require(m_pending);
    m_inflater->decompress(m_inflated, m_from->read_position(), m_pending, Z_NO_FLUSH, m_limit);
    m_from->skip(m_pending);
    set_buffer(&m_inflated);
    m_pending = 0;
  }
  return require(n, wait);
}

}  // namespace jorm
