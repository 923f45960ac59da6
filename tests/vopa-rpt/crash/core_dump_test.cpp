// The ELF core file, written from a crash context that the test fills
// itself, so no fault is needed; gdb and readelf read it.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crash/crash_dump.h"
#include "crash_writer_support.h"
#include "support/test_files.h"

namespace {

// Only its address is used, as the place where the second thread seems to be; gdb has to find this
// name for it. Being noinline, with an asm statement in the body, it stays a function of its own.
[[gnu::noinline]] void core_marker_other() { asm volatile(""); }

// Memory whose bytes the core must hold exactly.
unsigned char g_pattern[3 * 4096 + 17];

// A core file read back: its headers and notes, bounds-checked.
class core_reader {
 public:
  // Reading stops at the first header that would pass the end of the file, and what was read so
  // far is kept. A file shorter than the ELF header leaves everything empty, so tests check the
  // segments before they index them. The headers are copied out with memcpy because their place in
  // the string need not be aligned for the struct.
  explicit core_reader(std::string bytes) : m_bytes(std::move(bytes)) {
    if (m_bytes.size() < sizeof(Elf64_Ehdr)) return;
    std::memcpy(&m_header, m_bytes.data(), sizeof(m_header));
    for (unsigned i = 0; i < m_header.e_phnum; ++i) {
      Elf64_Phdr header;
      const std::size_t at = m_header.e_phoff + i * sizeof(header);
      if (at + sizeof(header) > m_bytes.size()) return;
      std::memcpy(&header, m_bytes.data() + at, sizeof(header));
      m_segments.push_back(header);
    }
    // Runs only after all program headers were read; a cut-off header table leaves the notes
    // empty.
    for (const Elf64_Phdr& segment : m_segments)
      if (segment.p_type == PT_NOTE) read_notes(segment.p_offset, segment.p_filesz);
  }

  // The name keeps its closing null byte, since the stored length counts it. The desc holds the
  // raw bytes, to be copied into the struct that fits the type.
  struct note {
    std::uint32_t type;
    std::string name;
    std::string desc;
  };

  const Elf64_Ehdr& header() const { return m_header; }
  const std::vector<Elf64_Phdr>& segments() const { return m_segments; }
  const std::vector<note>& notes() const { return m_notes; }

  // The PT_LOAD that holds `address`, or null.
  const Elf64_Phdr* load_of(std::uintptr_t address) const {
    // Compares with the size in memory, not in the file, so a segment is found even if its bytes
    // were not written. The end is exclusive, and the pointer is into m_segments.
    for (const Elf64_Phdr& segment : m_segments)
      if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_memsz)
        return &segment;
    return nullptr;
  }
  // The bytes of memory at `address` as the core holds them.
  std::string memory(std::uintptr_t address, std::size_t size) const {
    const Elf64_Phdr* segment = load_of(address);
    // An empty result means that the core does not hold the whole range. That includes a range
    // that runs on into the next segment, even if that one follows directly.
    if (segment == nullptr || address + size > segment->p_vaddr + segment->p_filesz) return "";
    // Turns the address into a file position: with p_vaddr 0x5000 and p_offset 0x2000, address
    // 0x5010 is read at 0x2010.
    const std::size_t at = segment->p_offset + (address - segment->p_vaddr);
    return at + size <= m_bytes.size() ? m_bytes.substr(at, size) : "";
  }

 private:
  // Walks the notes one after the other: a fixed header, the name, then the desc, the last two
  // each padded to four bytes. A segment that reaches past the end of the file yields no notes.
  void read_notes(std::size_t at, std::size_t size) {
    const std::size_t end = at + size;
    // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
    const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    while (at + sizeof(Elf64_Nhdr) <= end && end <= m_bytes.size()) {
      Elf64_Nhdr header;
      std::memcpy(&header, m_bytes.data() + at, sizeof(header));
      at += sizeof(header);
      // The desc is counted without its padding, so a last note that ends right after its data is
      // still accepted.
      if (at + padded(header.n_namesz) + header.n_descsz > end) return;
      note n{header.n_type, m_bytes.substr(at, header.n_namesz), ""};
      at += padded(header.n_namesz);
      n.desc = m_bytes.substr(at, header.n_descsz);
      at += padded(header.n_descsz);
      m_notes.push_back(n);
    }
  }

  std::string m_bytes;
  Elf64_Ehdr m_header{};
  std::vector<Elf64_Phdr> m_segments;
  std::vector<note> m_notes;
};

// Gives each test its own folder, a prepared context and a second, parked thread with a real
// thread id. Tests call crash_here before they dump, except the one that passes no context.
class CoreDump : public testing::Test {
 protected:
  std::string core() const { return m_folder.file("qortesna.7.core"); }

  // Fills the context: this thread crashed inside save_registers_here, and
  // another thread of the process has made-up registers.
  void crash_here() {
    m_prepared.context->crashed = crash_test::save_registers_here();
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(m_prepared.context->crashed.available);
    // Both words of the made-up frame are zero, so no leftover value can pass for a caller.
    m_other_frame[0] = 0;
    m_other_frame[1] = 0;
    m_prepared.context->threads[0].tid = m_other.tid();
    m_prepared.context->threads[0].registers =
        crash_test::fake_registers(reinterpret_cast<std::uintptr_t>(&core_marker_other), m_other_frame);
    // Counts only the other threads. The crashed one is kept apart in crashed, so the core has two
    // thread statuses.
    m_prepared.context->thread_count = 1;
  }

  qor_test::temp_folder m_folder;
  crash_test::prepared_context m_prepared;
  crash_test::parked_thread m_other;
  std::uintptr_t m_other_frame[2] = {};
};

TEST_F(CoreDump, HoldsTheMemoryAndTheThreadsOfTheProcess) {
  // Has to be filled before the dump. The values wrap at 256: index 0 gives 3, index 1 gives 10,
  // and index 37 gives 262 - 256 = 6.
  for (std::size_t i = 0; i < sizeof(g_pattern); ++i) g_pattern[i] = static_cast<unsigned char>(i * 7 + 3);
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages that the core must leave out for different reasons: one can't be read, the other is
  // readable but marked with MADV_DONTDUMP. Both stay mapped until the checks are done, since an
  // unmapped page would be missing anyway.
  void* locked = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* excluded = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(locked, MAP_FAILED);
  ASSERT_NE(excluded, MAP_FAILED);
  ASSERT_EQ(madvise(excluded, page, MADV_DONTDUMP), 0);
  crash_here();

  ASSERT_EQ(vopa::VopaCoreDump(core().c_str(), m_prepared.context.get()), 0);
  struct stat info{};
  ASSERT_EQ(stat(core().c_str(), &info), 0);
  // Only the owner may read the file, as it holds the memory of the process. The mask drops the
  // file type bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const core_reader reader(qor_test::read_file(core()));
  EXPECT_EQ(std::memcmp(reader.header().e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(reader.header().e_type, ET_CORE);
  EXPECT_EQ(reader.header().e_machine, EM_X86_64);
  ASSERT_FALSE(reader.segments().empty());
  EXPECT_EQ(reader.segments()[0].p_type, static_cast<unsigned>(PT_NOTE));

  const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  EXPECT_EQ(reader.memory(address(g_pattern), sizeof(g_pattern)),
            std::string(reinterpret_cast<const char*>(g_pattern), sizeof(g_pattern)));
  EXPECT_EQ(reader.load_of(address(locked)), nullptr);
  EXPECT_EQ(reader.load_of(address(excluded)), nullptr);
  EXPECT_EQ(reader.load_of(address(m_prepared.context->buffers->copy())), nullptr) << "the writers' own buffers";
  munmap(locked, page);
  munmap(excluded, page);

  // The crashed thread's status comes first, with the signal; each thread's
  // floating-point state follows its status.
  std::vector<pid_t> statuses;
  // Type of the note before, to check the order. Zero is not NT_PRSTATUS, so a floating-point note
  // in first place fails.
  std::uint32_t previous = 0;
  bool files = false, process = false, auxv = false;
  for (const core_reader::note& note : reader.notes()) {
    // Five bytes, because the closing null is part of the stored name.
    EXPECT_EQ(note.name, std::string("CORE", 5));
    if (note.type == NT_PRSTATUS) {
      elf_prstatus status;
      ASSERT_EQ(note.desc.size(), sizeof(status));
      std::memcpy(&status, note.desc.data(), sizeof(status));
      statuses.push_back(status.pr_pid);
      EXPECT_EQ(status.pr_cursig, SIGSEGV);
      user_regs_struct regs;
      // pr_reg is a plain array with the layout of user_regs_struct; the copy lets registers be
      // read by name.
      std::memcpy(&regs, &status.pr_reg, sizeof(regs));
      // The status was added just above, so a size of 1 means the first one, which must be the
      // crashed thread.
      if (statuses.size() == 1) {
        EXPECT_EQ(regs.rip, static_cast<unsigned long long>(m_prepared.context->crashed.gregs[REG_RIP]));
        EXPECT_EQ(regs.rsp, static_cast<unsigned long long>(m_prepared.context->crashed.gregs[REG_RSP]));
        EXPECT_EQ(status.pr_fpvalid, 1);
      } else {
        EXPECT_EQ(regs.rip, address(reinterpret_cast<void*>(&core_marker_other)));
      }
    }
    if (note.type == NT_FPREGSET) {
      EXPECT_EQ(previous, static_cast<std::uint32_t>(NT_PRSTATUS));
    }
    // The paths in this note end in a null byte. Searching with it keeps a longer path that merely
    // begins the same from matching.
    if (note.type == NT_FILE) files = note.desc.find(crash_test::this_program() + '\0') != std::string::npos;
    if (note.type == NT_PRPSINFO) {
      elf_prpsinfo ps;
      ASSERT_EQ(note.desc.size(), sizeof(ps));
      std::memcpy(&ps, note.desc.data(), sizeof(ps));
      const std::string program = crash_test::this_program();
      // Looks for the program's base name only. For a path without a slash, npos + 1 wraps to 0
      // and the whole text is used.
      process = ps.pr_pid == getpid() &&
                std::string(ps.pr_psargs).find(program.substr(program.rfind('/') + 1)) != std::string::npos;
    }
    // An entry is two 8-byte words, a type and a value, so the size has to be a multiple of 16.
    if (note.type == NT_AUXV) auxv = note.desc.size() % 16 == 0 && note.desc.size() >= 16;
    previous = note.type;
  }
  // The crashed thread is the one that runs the test, hence gettid comes first.
  EXPECT_EQ(statuses, (std::vector<pid_t>{gettid(), m_other.tid()}));
  EXPECT_TRUE(files);
  EXPECT_TRUE(process);
  EXPECT_TRUE(auxv);
}

// The real readers: readelf lists the notes, gdb opens the core with this
// program and shows the crashed thread's back trace.
TEST_F(CoreDump, ReadelfAndGdbReadIt) {
  crash_here();
  ASSERT_EQ(vopa::VopaCoreDump(core().c_str(), m_prepared.context.get()), 0);

  const std::string notes = crash_test::run_tool({"/usr/bin/readelf", "-n", "-W", core()});
  for (const char* type : {"NT_PRSTATUS", "NT_FPREGSET", "NT_PRPSINFO", "NT_AUXV", "NT_FILE"})
    EXPECT_NE(notes.find(type), std::string::npos) << type << "\n" << notes;

  // -nx keeps gdb from reading init files and -batch makes it quit after the commands. The back
  // trace covers the crashed thread, and "info threads" is what brings in the second one.
  const std::string trace = crash_test::run_tool(
      {"/usr/bin/gdb", "-nx", "-batch", "-ex", "bt", "-ex", "info threads", crash_test::this_program(), core()});
  EXPECT_NE(trace.find("save_registers_here"), std::string::npos) << trace;
  EXPECT_NE(trace.find("core_marker_other"), std::string::npos) << trace;
}

// An existing file makes the dump return EEXIST, and the old content has to survive.
TEST_F(CoreDump, NeverOverwritesAFile) {
  crash_here();
  qor_test::write_file(core(), "old core");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vopa::VopaCoreDump(core().c_str(), m_prepared.context.get()), EEXIST);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open: File exists\n");
  EXPECT_EQ(qor_test::read_file(core()), "old core");
}

TEST_F(CoreDump, RemovesAFileThatFailsHalfWay) {
  crash_here();
  const std::string errors = m_folder.file("errors");
  // Done in a child process, because the size limit and the ignored signal would otherwise stay in
  // force for the tests that follow.
  const int status = crash_test::in_child(errors, [&] {
    // 64 << 10 is 65536 bytes, so writing starts well and then fails part of the way through.
    const rlimit small{64 << 10, 64 << 10};
    setrlimit(RLIMIT_FSIZE, &small);
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG instead,
    // which the dump returns and the child passes on as its exit status.
    signal(SIGXFSZ, SIG_IGN);
    return vopa::VopaCoreDump(core().c_str(), m_prepared.context.get());
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  EXPECT_NE(access(core().c_str(), F_OK), 0);
  EXPECT_EQ(qor_test::read_file(errors),
            "VopaCoreDump: failed to write to core file\nVopaCoreDump: Deleting corrupt core file " + core() + "\n");
}

TEST_F(CoreDump, NeedsAContextWithBuffers) {
  testing::internal::CaptureStderr();
  // Without a context the result is -1 rather than an errno value, and no file is created.
  EXPECT_EQ(vopa::VopaCoreDump(core().c_str(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VopaCoreDump: no crash context\n");
  EXPECT_NE(access(core().c_str(), F_OK), 0);
}

}  // namespace
