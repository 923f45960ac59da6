// The ELF core file of the whole process.

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crash/core_notes.h"
#include "crash/crash_buffers.h"
#include "crash/crash_dump.h"
#include "crash/crash_threads.h"
#include "crash/fixed_line.h"
#include "platform/crash/memory_reader.h"
#include "platform/crash/thread_list.h"

namespace vopa {

namespace {

// Whether a mapping's contents go into the core: readable memory that is
// neither excluded from dumps nor device memory.
bool dumped(const platform::mapping& mapping) noexcept {
  return mapping.readable && !mapping.dont_dump && !mapping.io && mapping.end > mapping.start;
}

Elf64_Word segment_flags(const platform::mapping& mapping) noexcept {
  return (mapping.readable ? PF_R : 0) | (mapping.writable ? PF_W : 0) | (mapping.executable ? PF_X : 0);
}

// A core file being written; on failure it says why, and discard() removes it.
class core_file {
 public:
  core_file(const char* path, int fd) noexcept : m_path(path), m_fd(fd) {}

  // Writes all of `data` at `offset`; false after the message on failure.
  bool write_at(const void* data, std::size_t size, std::uint64_t offset) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ssize_t written = pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return fail(written < 0 ? errno : EIO, "VopaCoreDump: failed to write to core file\n");
      bytes += written;
      size -= static_cast<std::size_t>(written);
      offset += static_cast<std::uint64_t>(written);
    }
    return true;
  }

  // Copies a mapping's memory to `offset` through `copy`; false after the
  // message when a piece cannot be read or written.
  bool copy_memory(const platform::mapping& mapping, std::uint64_t offset, unsigned char* copy,
                   std::size_t copy_size) noexcept {
    for (std::uintptr_t at = mapping.start; at < mapping.end;) {
      const std::size_t piece = mapping.end - at < copy_size ? mapping.end - at : copy_size;
      const ssize_t got = platform::read_own_memory(at, copy, piece);
      if (got != static_cast<ssize_t>(piece))
        return fail(got < 0 ? errno : EFAULT, "VopaCoreDump: failed to read target's memory\n");
      if (!write_at(copy, piece, offset)) return false;
      at += piece;
      offset += piece;
    }
    return true;
  }

  bool fail(int error, const char* message) noexcept {
    crash_message(fixed_line().text(message));
    m_error = error;
    return false;
  }

  // Closes the file; returns the error of the close.
  int close() noexcept { return ::close(m_fd) == 0 ? 0 : errno; }

  // Closes and removes the half-written file; returns the failure's code.
  int discard() noexcept {
    ::close(m_fd);
    crash_message(fixed_line().text("VopaCoreDump: Deleting corrupt core file ").text(m_path).text("\n"));
    unlink(m_path);
    return m_error;
  }

 private:
  const char* m_path;
  int m_fd;
  int m_error = 0;
};

// The notes: the process, its auxiliary vector and files, then each thread
// with saved registers, the crashed thread first so a debugger starts there.
// Returns false when the threads cannot be listed.
bool build_notes(const crash_context& context, crash_buffers& buffers, core_notes& notes) noexcept {
  notes.add_process_info();
  notes.add_auxv(buffers.auxv(), buffers.auxv_size());
  notes.add_files(buffers.mappings());
  pid_t* threads = buffers.threads();
  const ssize_t listed = platform::list_threads(threads, crash_buffers::max_threads);
  if (listed < 0) return false;
  if (const platform::thread_registers* crashed = saved_registers(context, context.crashed_thread))
    notes.add_thread(context.crashed_thread, context.signal_number, *crashed);
  for (ssize_t i = 0; i < listed; ++i) {
    if (threads[i] == context.crashed_thread) continue;
    if (const platform::thread_registers* registers = saved_registers(context, threads[i]))
      notes.add_thread(threads[i], context.signal_number, *registers);
  }
  return true;
}

}  // namespace

int VopaCoreDump(const char* path, const crash_context* context) {
  if (context == nullptr || context->buffers == nullptr) {
    crash_message(fixed_line().text("VopaCoreDump: no crash context\n"));
    return -1;
  }
  crash_buffers& buffers = *context->buffers;

  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    crash_message(fixed_line().text("open: ").error_text(error).text("\n"));
    return error;
  }
  core_file file(path, fd);
  if (fchown(fd, geteuid(), getegid()) != 0) {
    file.fail(errno, "VopaCoreDump: failed to set core file ownership\n");
    return file.discard();
  }

  // A map that cannot be read leaves a core with registers and no memory.
  platform::mapping_table& mappings = buffers.mappings();
  if (const int error = mappings.read("/proc/self/smaps"); error != 0)
    crash_message(fixed_line().text("smaps: ").error_text(error).text("\n"));

  core_notes notes(buffers.notes(), buffers.notes_capacity());
  if (!build_notes(*context, buffers, notes)) {
    file.fail(errno, "VopaCoreDump: failed to retrieve threads for target task\n");
    return file.discard();
  }

  std::size_t segments = 0;
  for (const platform::mapping& mapping : mappings)
    if (dumped(mapping)) ++segments;
  const std::size_t headers = 1 + segments;  // PT_NOTE first, then one PT_LOAD each
  const std::uint64_t notes_offset = sizeof(Elf64_Ehdr) + headers * sizeof(Elf64_Phdr);
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::uint64_t data_offset = (notes_offset + notes.size() + page - 1) / page * page;

  // Memory first, then the program headers, the notes and, last, the ELF
  // header, so that a file without its header is never taken for a core.
  std::uint64_t header_offset = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  for (const platform::mapping& mapping : mappings) {
    if (!dumped(mapping)) continue;
    const std::uint64_t size = mapping.end - mapping.start;
    if (!file.copy_memory(mapping, data_offset, buffers.copy(), buffers.copy_size())) return file.discard();
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = segment_flags(mapping);
    load.p_offset = data_offset;
    load.p_vaddr = mapping.start;
    load.p_filesz = size;
    load.p_memsz = size;
    load.p_align = page;
    if (!file.write_at(&load, sizeof(load), header_offset)) return file.discard();
    header_offset += sizeof(load);
    data_offset += size;
  }

  Elf64_Phdr note{};
  note.p_type = PT_NOTE;
  note.p_offset = notes_offset;
  note.p_filesz = notes.size();
  note.p_align = 4;
  if (!file.write_at(notes.data(), notes.size(), notes_offset) ||
      !file.write_at(&note, sizeof(note), sizeof(Elf64_Ehdr)))
    return file.discard();

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_ident[EI_OSABI] = ELFOSABI_NONE;
  header.e_type = ET_CORE;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = static_cast<Elf64_Half>(headers);
  if (!file.write_at(&header, sizeof(header), 0)) return file.discard();
  return file.close();
}

}  // namespace vopa
