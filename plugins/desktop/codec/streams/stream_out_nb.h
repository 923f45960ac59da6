#pragma once

#include <cstddef>
#include <cstdint>

#include "netbuf/netbuf.h"
#include "streams/stream_out.h"

namespace jorm {

// Keeps count of the room left at the write position.
class stream_out_mem : public stream_out {
 protected:
  // The room left: room at the mark minus what was written since; the mark
  // moves to the write position.
  std::uint64_t count_room();

  std::uint64_t m_room = 0;  // at the mark
  std::uint8_t* m_mark = nullptr;
};

// A writer into its own netbuf, in blocks of 128 KiB multiples reserved at
// the buffer's back, so a record reserved at once lands in one block.
class stream_out_nb : public stream_out_mem {
 public:
  stream_out_nb() = default;
  ~stream_out_nb() override = default;

  std::size_t reserve(std::size_t n) override;
  void flush() override;

  // What has been written; complete after `flush`. The owner may take its
  // bytes (swap, clear) after a flush and go on writing.
  vopa::netbuf& output() { return m_output; }

  // The block size `reserve` takes for n bytes: the smallest multiple of
  // 128 KiB that is at least n + 2.
  static std::uint64_t block_size(std::size_t n);

 private:
  vopa::netbuf m_output;
};

}  // namespace jorm
