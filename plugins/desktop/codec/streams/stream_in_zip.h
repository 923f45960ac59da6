#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "netbuf/netbuf.h"
#include "streams/stream_in_nb.h"
#include "streams/zlib_stream.h"

namespace jorm {

// A reader of one compressed block of the source stream: the block's length
// (compact or 4 bytes by the source's compact flag) is read at construction,
// and `inflate_pending` inflates the whole block at once through the
// connection's inflater before the inflated bytes are read.
class stream_in_zip : public stream_in_nb {
 public:
  // Creates the inflater in the holder when the holder is empty. At most
  // `inflate_limit` bytes may come out of the block.
  stream_in_zip(stream_in& source, zlib_holder& holder,
                std::uint64_t inflate_limit = std::numeric_limits<std::uint64_t>::max());
  ~stream_in_zip() override;

  // Inflates the pending block (jorm::incomplete until all of it has
  // arrived, leaving the source as it was), then requires n bytes.
  virtual std::size_t inflate_pending(std::size_t n, bool wait = true);

  // Compressed bytes still to inflate (the block's length until inflated).
  std::uint32_t pending() const { return m_pending; }

 private:
  zlib_holder m_inflater;
  vopa::netbuf m_inflated;
  stream_in* m_from;
  std::uint32_t m_pending = 0;
  std::uint64_t m_limit;
};

}  // namespace jorm
