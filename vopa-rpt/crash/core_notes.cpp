/*
 * Builds the PT_NOTE contents of a core file by appending notes to one buffer given by the caller.
 * Each public adder gathers its payload and has begin_note reserve and frame the note; most copy a
 * finished block in through add, while the file list, whose length varies, is written in place.
 * The adders share the fill level and the overflow flag, and the notes end up in the order of the
 * calls.
 */
#include "crash/core_notes.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vopa {

namespace {

constexpr char note_name[] = "CORE";  // with its NUL, as the name of every note here
// Rounds up to a multiple of 4: the 5 bytes of the name take 8, and 8 stays 8.
constexpr std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// Up to `capacity` bytes of a small /proc file; 0 when it cannot be read.
std::size_t read_small(const char* path, char* out, std::size_t capacity) noexcept {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got;
  do {
    // One successful read ends the loop, so a longer file is cut at the capacity, and no NUL is
    // added.
    got = read(fd, out, capacity);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got < 0 ? 0 : static_cast<std::size_t>(got);
}

bool is_file(const platform::mapping& mapping) noexcept { return mapping.path[0] == '/'; }

}  // namespace

unsigned char* core_notes::begin_note(std::uint32_t type, std::size_t size) noexcept {
  const std::size_t total = sizeof(Elf64_Nhdr) + padded(sizeof(note_name)) + padded(size);
  // m_size never exceeds m_capacity, so the subtraction cannot wrap. After the first note that
  // does not fit, later ones are refused too, even small ones, and m_size stays at the end of the
  // last whole note.
  if (m_overflowed || m_capacity - m_size < total) {
    m_overflowed = true;
    return nullptr;
  }
  unsigned char* at = m_buffer + m_size;
  std::memset(at, 0, total);
  Elf64_Nhdr header{};
  header.n_namesz = sizeof(note_name);
  // The header holds the unpadded lengths; a reader rounds them up itself to find the next note.
  header.n_descsz = static_cast<Elf64_Word>(size);
  header.n_type = type;
  std::memcpy(at, &header, sizeof(header));
  std::memcpy(at + sizeof(header), note_name, sizeof(note_name));
  m_size += total;
  return at + sizeof(header) + padded(sizeof(note_name));
}

void core_notes::add(std::uint32_t type, const void* desc, std::size_t size) noexcept {
  if (unsigned char* at = begin_note(type, size)) std::memcpy(at, desc, size);
}

void core_notes::add_process_info() noexcept {
  elf_prpsinfo info{};
  info.pr_sname = 'R';
  info.pr_uid = getuid();
  info.pr_gid = getgid();
  info.pr_pid = getpid();
  info.pr_ppid = getppid();
  info.pr_pgrp = getpgrp();
  info.pr_sid = getsid(0);
  char comm[sizeof(info.pr_fname) + 1] = {};
  std::size_t length = read_small("/proc/self/comm", comm, sizeof(info.pr_fname));
  if (length > 0 && comm[length - 1] == '\n') --length;
  std::memcpy(info.pr_fname, comm, length);
  // The arguments are separated by NULs; a core shows them separated by blanks.
  length = read_small("/proc/self/cmdline", info.pr_psargs, sizeof(info.pr_psargs) - 1);
  // The read above leaves the last byte zero, so the text stays NUL-terminated even when the
  // command line is cut.
  for (std::size_t i = 0; i < length; ++i)
    if (info.pr_psargs[i] == '\0') info.pr_psargs[i] = ' ';
  while (length > 0 && info.pr_psargs[length - 1] == ' ') info.pr_psargs[--length] = '\0';
  add(NT_PRPSINFO, &info, sizeof(info));
}

void core_notes::add_auxv(const unsigned char* auxv, std::size_t size) noexcept {
  if (size != 0) add(NT_AUXV, auxv, size);
}

// Layout: count, page size, then per file start, end and offset in pages,
// then the paths, each ending in NUL.
void core_notes::add_files(const platform::mapping_table& mappings) noexcept {
  const long page = sysconf(_SC_PAGESIZE);
  std::size_t count = 0;
  std::size_t names = 0;
  for (const platform::mapping& mapping : mappings)
    if (is_file(mapping)) {
      ++count;
      names += std::strlen(mapping.path) + 1;
    }
  // The size must match what the loops below write, so all of them choose mappings with is_file.
  // With the paths "/bin/a" and "/lib/b.so" it is 16 + 48 + 17 = 81 bytes, padded to 84.
  unsigned char* at = begin_note(NT_FILE, 2 * sizeof(std::uint64_t) + count * 3 * sizeof(std::uint64_t) + names);
  if (at == nullptr) return;
  const auto put = [&at](std::uint64_t value) {
    std::memcpy(at, &value, sizeof(value));
    at += sizeof(value);
  };
  put(count);
  put(static_cast<std::uint64_t>(page));
  for (const platform::mapping& mapping : mappings)
    if (is_file(mapping)) {
      put(mapping.start);
      put(mapping.end);
      put(mapping.offset / static_cast<std::uint64_t>(page));
    }
  for (const platform::mapping& mapping : mappings)
    if (is_file(mapping)) {
      const std::size_t length = std::strlen(mapping.path) + 1;
      std::memcpy(at, mapping.path, length);
      at += length;
    }
}

// NT_PRSTATUS must come first: debuggers assign the register notes that follow it to the thread it
// names.
void core_notes::add_thread(pid_t tid, int signal_number, const platform::thread_registers& registers) noexcept {
  elf_prstatus status{};
  status.pr_info.si_signo = signal_number;
  status.pr_cursig = static_cast<short>(signal_number);
  status.pr_pid = tid;
  status.pr_ppid = getppid();
  status.pr_pgrp = getpgrp();
  status.pr_sid = getsid(0);
  user_regs_struct regs;
  platform::to_user_regs(registers, regs);
  static_assert(sizeof(regs) == sizeof(status.pr_reg));
  // pr_reg is a plain array type, so the registers are copied as bytes; the assertion guards the
  // equal size.
  std::memcpy(&status.pr_reg, &regs, sizeof(regs));
  status.pr_fpvalid = registers.has_fpregs ? 1 : 0;
  add(NT_PRSTATUS, &status, sizeof(status));
  // NT_FPREGSET holds the FXSAVE area, which is what the signal frame saved.
  static_assert(sizeof(registers.fpregs) == sizeof(user_fpregs_struct));
  if (registers.has_fpregs) add(NT_FPREGSET, &registers.fpregs, sizeof(registers.fpregs));
}

}  // namespace vopa
