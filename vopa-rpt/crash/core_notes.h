#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/mapping_table.h"
#include "platform/crash/thread_registers.h"

namespace vopa {

// The contents of a core file's PT_NOTE segment, built in fixed memory: a
// sequence of ELF notes named "CORE", each padded to 4 bytes.
class core_notes {
 public:
  core_notes(unsigned char* buffer, std::size_t capacity) noexcept : m_buffer(buffer), m_capacity(capacity) {}

  // NT_PRPSINFO: the process's ids, its command name and arguments.
  void add_process_info() noexcept;
  // NT_AUXV: the auxiliary vector as read at start-up.
  void add_auxv(const unsigned char* auxv, std::size_t size) noexcept;
  // NT_FILE: every file-backed mapping with its file offset, so a debugger
  // finds the images.
  void add_files(const platform::mapping_table& mappings) noexcept;
  // NT_PRSTATUS and, when saved, NT_FPREGSET of one thread.
  void add_thread(pid_t tid, int signal_number, const platform::thread_registers& registers) noexcept;

  const unsigned char* data() const noexcept { return m_buffer; }
  std::size_t size() const noexcept { return m_size; }
  // True when a note did not fit and was left out.
  bool overflowed() const noexcept { return m_overflowed; }

 private:
  // Room for a note of `size` bytes after its header, or null when it does
  // not fit.
  unsigned char* begin_note(std::uint32_t type, std::size_t size) noexcept;
  void add(std::uint32_t type, const void* desc, std::size_t size) noexcept;

  unsigned char* m_buffer;
  std::size_t m_capacity;
  std::size_t m_size = 0;
  bool m_overflowed = false;
};

}  // namespace vopa
