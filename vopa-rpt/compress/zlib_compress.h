#pragma once

#include <memory>

#include "netbuf/netbuf.h"

struct z_stream_s;

namespace vopa {

// A deflate stream (default level) that appends its output to netbufs, in
// the zlib framing (header and Adler-32 trailer) or the gzip framing.
//
//   vopa::zlib_compress deflater(true);
//   deflater.push(out, data, length);  // as often as needed
//   deflater.finish(out);              // out holds a whole gzip stream
//
// Errors throw vopa::exception; after one the stream is only fit for
// destruction.
class zlib_compress {
 public:
  // Throws the function exception "zlib_compress" when zlib cannot start.
  explicit zlib_compress(bool gzip);
  ~zlib_compress();
  zlib_compress(const zlib_compress&) = delete;
  zlib_compress& operator=(const zlib_compress&) = delete;

  // Compresses the bytes without flushing and appends whatever deflate has
  // produced so far. Throws the function exception "push" on a deflate
  // error, and when the stream is finished already (the bytes would be lost).
  void push(netbuf& out, const char* data, unsigned long length);
  // push of each piece of in, in order; out may be in itself.
  void push(netbuf& out, const netbuf& in);
  // Ends the stream: appends the remaining output and the trailer. Throws the
  // function exception "finish" on a deflate error.
  void finish(netbuf& out);

 private:
  std::unique_ptr<z_stream_s> m_stream;
};

}  // namespace vopa
