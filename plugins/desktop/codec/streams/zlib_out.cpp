/*
 * Feeds the pieces of a netbuf to a deflater shared with the holder, so later writers on that
 * holder continue the same zlib stream.
 */
#include "streams/zlib_out.h"

namespace jorm {

zlib_out::zlib_out(zlib_holder& holder) {
  if (!holder) {
    // The holder is set only after `init` succeeds; a throw leaves it empty.
    zlib_holder created(new zlib_stream);
    created->init(zlib_stream::deflater);
    holder = created;
  }
  deflater = holder;
}

void zlib_out::write(const vopa::netbuf& data) {
  for (vopa::netbuf::iterator it(data); it.valid(); it.next()) {
    const char* p = nullptr;
    int len = 0;
    it.get(p, len);
    if (len > 0) deflater->compress(output, p, static_cast<std::size_t>(len));
  }
}

void zlib_out::flush() { deflater->compress_flush(output, Z_SYNC_FLUSH); }

}  // namespace jorm
