#pragma once

#include <cstddef>
#include <cstdint>

#include "netbuf/netbuf.h"
#include "streams/stream_in.h"

namespace jorm {

// A reader over memory the caller keeps alive.
class stream_in_mem : public stream_in {
 public:
  stream_in_mem() = default;
  stream_in_mem(const void* data, std::size_t size) { set_range(data, size); }

  std::size_t require(std::size_t n, bool wait = true) override;
  bool release() override { return true; }

  void set_range(const void* data, std::size_t size);

  // After a jorm::incomplete: how many bytes from the start of the range the
  // message at hand needs at least. Reading deterministically from the same
  // start, it runs short at the same place again until that many are there,
  // so its owner can wait for them instead of reading it again. 0 before any
  // read ran short.
  std::uint64_t bytes_needed() const { return m_needed; }

 protected:
  std::uint64_t m_length = 0;  // of the current range
  const std::uint8_t* m_end = nullptr;
  std::uint64_t m_needed = 0;
};

// A reader laid over a received netbuf, which it does not own: `release`
// drops the bytes read so far from the buffer's front, so a message that
// ended in jorm::incomplete is read again from its first byte next time.
class stream_in_nb : public stream_in_mem {
 public:
  stream_in_nb() = default;
  explicit stream_in_nb(vopa::netbuf* source) { set_buffer(source); }

  bool release() override;

  // Makes the whole buffer contiguous and reads from its start; null or an
  // empty buffer leaves no range.
  void set_buffer(vopa::netbuf* source);

 protected:
  vopa::netbuf* m_source = nullptr;
};

}  // namespace jorm
