#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"

namespace jorm {

// One long-lived deflater or inflater of a connection side; it keeps its
// dictionary from rectangle to rectangle until `reset`. Compressed streams
// of this protocol never end, so an inflated stream end is an error.
class zlib_stream : public vopa::refc_obj_class {
 public:
  static constexpr std::int32_t none = 0;
  static constexpr std::int32_t inflater = 1;
  static constexpr std::int32_t deflater = 2;

  zlib_stream();
  zlib_stream(const zlib_stream&) = delete;
  zlib_stream& operator=(const zlib_stream&) = delete;
  ~zlib_stream() override;

  std::int32_t type() const { return m_type; }

  // Ends any current stream and starts an inflater (1) or deflater (2) with
  // zlib's defaults: level -1, window bits 15, memory level 8.
  void init(std::int32_t type);
  void end();

  // Appends what zlib produces to `out`; a failed round throws the function
  // exception of the operation ("compress", "compress_flush", "decompress").
  void compress(vopa::netbuf& out, const void* data, std::size_t n);
  void compress_flush(vopa::netbuf& out, int flush);
  // Inflation stops with vopa::exception "zlib_stream: inflated data above
  // limit" once more than `limit` bytes would come out of this call.
  void decompress(vopa::netbuf& out, const void* data, std::size_t n, int flush,
                  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

  // Ends the current run: the next compressed byte starts a new zlib stream,
  // the next inflated byte is read as one.
  void reset();
  // Becomes a copy of the other's state (nothing when other is null).
  void copy_from(const zlib_stream* other);

 private:
  z_stream m_z{};
  std::int32_t m_type = none;
};

using zlib_holder = vopa::refc_obj<zlib_stream>;

}  // namespace jorm
