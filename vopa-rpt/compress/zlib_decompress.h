#pragma once

#include <memory>

#include "netbuf/netbuf.h"

struct z_stream_s;

namespace vopa {

// An inflate stream that appends its output to netbufs; it reads either the
// zlib framing or the gzip framing, never both.
//
//   vopa::zlib_decompress inflater(true, 64 << 20);
//   inflater.push(out, data, length);  // as often as input arrives
//   inflater.finish();                 // throws when the input was cut short
//
// The output limit bounds what the whole stream may inflate to, so a small
// hostile input cannot exhaust memory. Errors throw vopa::exception; after
// one the stream is only fit for destruction.
class zlib_decompress {
 public:
  // output_limit: the most bytes the stream may produce in all. Throws the
  // function exception "zlib_decompress" when zlib cannot start.
  zlib_decompress(bool gzip, unsigned long long output_limit);
  ~zlib_decompress();
  zlib_decompress(const zlib_decompress&) = delete;
  zlib_decompress& operator=(const zlib_decompress&) = delete;

  // Inflates the bytes and appends the output to out. Once the end of the
  // compressed stream has been seen, the rest of the input is ignored, and a
  // later call does nothing and returns false; otherwise it returns true.
  // Throws the function exception "push" for a corrupt stream and for one
  // that would pass the output limit; what was inflated before stays in out
  // (never more than the limit).
  bool push(netbuf& out, const char* data, unsigned long length);
  // push of each piece of in, in order; out may be in itself.
  bool push(netbuf& out, const netbuf& in);
  // Says that no more input comes. Throws the function exception "finish"
  // when the stream has not reached its end: the input was truncated.
  void finish() const;

 private:
  std::unique_ptr<z_stream_s> m_stream;
  unsigned long long m_output_limit;
  unsigned long long m_output_size = 0;
  bool m_finished = false;  // the end of the compressed stream has been seen
};

}  // namespace vopa
