#pragma once

#include "netbuf/netbuf.h"
#include "streams/zlib_stream.h"

namespace jorm {

// The compressing writer of one rectangle's data through the connection's
// deflater, which it creates in the holder when the holder is empty.
struct zlib_out {
  explicit zlib_out(zlib_holder& holder);

  // Compresses every piece of data, without flushing.
  void write(const vopa::netbuf& data);
  // Sync flush: everything written so far can be inflated by the peer.
  void flush();

  zlib_holder deflater;
  vopa::netbuf output;
};

}  // namespace jorm
