#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/crash/mapping_table.h"

namespace vopa {

struct crash_image;

// The memory the crash writers work in, made once at start-up so that the
// crash path allocates nothing. One anonymous mapping, excluded from core
// files (MADV_DONTDUMP), cut into fixed areas; pages are only touched when a
// crash uses them.
class crash_buffers {
 public:
  // Most mappings, images and threads one crash can handle; beyond these
  // the writers cut their lists.
  static constexpr std::size_t max_mappings = 32768;
  static constexpr std::size_t max_images = 4096;
  static constexpr std::size_t max_threads = 8192;

  // Maps the memory and keeps a copy of the auxiliary vector
  // (/proc/self/auxv). Throws vopa::exception "crash_buffers" when the
  // memory cannot be mapped.
  crash_buffers();
  ~crash_buffers();
  crash_buffers(const crash_buffers&) = delete;
  crash_buffers& operator=(const crash_buffers&) = delete;

  // The process's mappings, as read last by one of the writers.
  platform::mapping_table& mappings() noexcept { return m_mappings; }
  crash_image* images() noexcept { return m_images; }
  pid_t* threads() noexcept { return m_threads; }
  // Room for the PT_NOTE contents of a core file.
  unsigned char* notes() noexcept { return m_notes; }
  std::size_t notes_capacity() const noexcept { return m_notes_capacity; }
  // Memory is copied through here on its way into a core file.
  unsigned char* copy() noexcept { return m_copy; }
  std::size_t copy_size() const noexcept { return m_copy_size; }
  // The auxiliary vector read at start-up.
  const unsigned char* auxv() const noexcept { return m_auxv; }
  std::size_t auxv_size() const noexcept { return m_auxv_size; }

 private:
  void* m_base = nullptr;
  std::size_t m_size = 0;
  platform::mapping_table m_mappings;
  crash_image* m_images = nullptr;
  pid_t* m_threads = nullptr;
  unsigned char* m_notes = nullptr;
  std::size_t m_notes_capacity = 0;
  unsigned char* m_copy = nullptr;
  std::size_t m_copy_size = 0;
  unsigned char* m_auxv = nullptr;
  std::size_t m_auxv_size = 0;
};

}  // namespace vopa
