// The text crash report and the short report, written from a crash context
// that the test fills itself, so no fault is needed.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "crash/crash_dump.h"
#include "crash_writer_support.h"
#include "support/test_files.h"

namespace {

using crash_test::blocks_of;
using crash_test::fake_registers;

// The three markers are never called; their addresses serve as program counters and return
// addresses that are known to lie in this program's image.
[[gnu::noinline]] void report_marker_top() { asm volatile(""); }
[[gnu::noinline]] void report_marker_caller() { asm volatile(""); }
[[gnu::noinline]] void report_marker_other() { asm volatile(""); }

std::uintptr_t address_of(void (*function)()) { return reinterpret_cast<std::uintptr_t>(function); }

// Where this program's ELF header is mapped: the base of its offsets.
std::uintptr_t program_base() {
  // dli_fbase is the address at which the object holding the marker is loaded, so pc minus this
  // value is the offset that a frame line shows after the plus sign.
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&report_marker_top), &info), 0);
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// A frame line as printf writes the report's format.
std::string frame_line(int number, std::uintptr_t pc, const std::string& path, unsigned long long offset) {
  // Room for the longest path this_program() can return: 4095 characters, plus at most 50 for the
  // number, address, brackets, offset and newline.
  char line[4200];
  std::snprintf(line, sizeof(line), "%3d - %#18llx [%s] +%llu\n", number, static_cast<unsigned long long>(pc),
                path.c_str(), offset);
  return line;
}


// Gives each test an empty folder for the two reports and a context with buffers. The tests fill
// in the registers before they call write_reports(), which hands back the writer's result: 0, an
// errno value such as EEXIST, or -1 without a usable context.
class CrashReport : public testing::Test {
 protected:
  std::string report() const { return m_folder.file("qortesna.7.crash"); }
  std::string short_report() const { return m_folder.file("qortesna.7.minicrash"); }
  int write_reports(unsigned thread) {
    return vopa::VopaCrashDump(report().c_str(), short_report().c_str(), thread, m_prepared.context.get(), 11, 0, 0);
  }

  qor_test::temp_folder m_folder;
  crash_test::prepared_context m_prepared;
  const std::string m_program = crash_test::this_program();
};

TEST_F(CrashReport, WritesEveryThreadAndTheImages) {
  // The crashed thread: two frames, the second with a saved frame pointer
  // of 0, which ends the chain.
  const std::uintptr_t crashed_frames[] = {0, address_of(&report_marker_caller) + 1};
  // The walk prints the program counter as frame 1, then this pair's return address as frame 2.
  // The saved pointer leads on to crashed_frames, whose 0 stops the walk, so the address ending in
  // + 1 must not appear in the report.
  const std::uintptr_t top_frame[] = {reinterpret_cast<std::uintptr_t>(crashed_frames), address_of(&report_marker_caller)};
  m_prepared.context->crashed = fake_registers(address_of(&report_marker_top), top_frame);
  // Another thread: a program counter outside every image, then a frame
  // pointer into unmapped memory, which ends the chain after its frame.
  const long page = sysconf(_SC_PAGESIZE);
  void* hole = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(hole, MAP_FAILED);
  munmap(hole, page);
  // The saved pointer is not 0 here, so the return address beside it still gets its line before
  // the walk fails to read through the pointer.
  const std::uintptr_t other_frame[] = {reinterpret_cast<std::uintptr_t>(hole), address_of(&report_marker_other)};
  // The constructor returns only once the thread has stored its id, and the thread lives until the
  // end of the test, so it is still listed in /proc/self/task when the report is written.
  crash_test::parked_thread other;
  m_prepared.context->threads[0].tid = other.tid();
  m_prepared.context->threads[0].registers = fake_registers(0x10, other_frame);
  // Only threads[0] counts as saved; a further thread of the process has no entry and gets
  // "registers unavailable".
  m_prepared.context->thread_count = 1;

  ASSERT_EQ(write_reports(static_cast<unsigned>(gettid())), 0);

  const std::uintptr_t base = program_base();
  const std::string crashed_block =
      "Thread 0 Crashed:\n" + frame_line(1, address_of(&report_marker_top), m_program, address_of(&report_marker_top) - base) +
      frame_line(2, address_of(&report_marker_caller), m_program, address_of(&report_marker_caller) - base) + "\n";
  const std::string text = qor_test::read_file(report());
  const std::vector<std::string> blocks = blocks_of(text);
  // At least the crashed thread, one other thread and the binary images.
  ASSERT_GE(blocks.size(), 3u) << text;
  EXPECT_EQ(blocks[0], crashed_block);
  EXPECT_EQ(qor_test::read_file(short_report()), crashed_block);

  // Every thread of the process is there, in /proc/self/task's order; the
  // one with saved registers shows them, the rest cannot.
  std::size_t thread_blocks = 0;
  bool other_seen = false;
  // Stops at the first block that is not a thread's. The continue below still runs both
  // increments, so thread_blocks ends as the number of such blocks and the images follow at index
  // 1 + thread_blocks.
  for (std::size_t i = 1; i < blocks.size() && blocks[i].rfind("Thread ", 0) == 0; ++i, ++thread_blocks) {
    const std::string header = "Thread " + std::to_string(i) + ":\n";
    if (blocks[i] == header + "registers unavailable\n\n") continue;
    EXPECT_FALSE(other_seen) << blocks[i];
    other_seen = true;
    EXPECT_EQ(blocks[i], header + "  1 -               0x10 [??] +16\n" +
                             frame_line(2, address_of(&report_marker_other), m_program,
                                        address_of(&report_marker_other) - base) +
                             "\n");
  }
  EXPECT_TRUE(other_seen) << text;
  EXPECT_GE(thread_blocks, 1u);

  const std::string& images = blocks[1 + thread_blocks];
  ASSERT_EQ(images.rfind("Binary Images:\n", 0), 0u) << images;
  char program_line[4200];
  // The leading newline ties the match to the start of a line, so that the base is found as an
  // image's first column and not as its end address.
  std::snprintf(program_line, sizeof(program_line), "\n%#18lx - ", static_cast<unsigned long>(base));
  const std::size_t at = images.find(program_line);
  ASSERT_NE(at, std::string::npos) << images;
  const std::string line = images.substr(at + 1, images.find('\n', at + 1) - at - 1);
  EXPECT_EQ(line.substr(line.size() - m_program.size() - 1), " " + m_program);
  // The start address takes 18 characters and " - " three more, so the end address begins at
  // column 21. stoull skips its padding and accepts the 0x prefix. An end above the marker shows
  // that the image covers the program's code.
  EXPECT_GT(std::stoull(line.substr(21, 18), nullptr, 16), address_of(&report_marker_top));
  EXPECT_NE(images.find("/libc.so.6\n"), std::string::npos) << images;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

  for (const std::string& path : {report(), short_report()}) {
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits too, so the files must be readable and writable by
    // their owner and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST_F(CrashReport, FollowsTheFrameChainWithinItsLimits) {
  // A frame pointer that points at itself: an endless chain.
  std::uintptr_t loop[2];
  // Each step reads the same pair again and yields the same return address, so only the writer's
  // own limit can end the walk.
  loop[0] = reinterpret_cast<std::uintptr_t>(loop);
  loop[1] = address_of(&report_marker_caller);
  // The line counts are the header and the closing empty line plus what lies between: 99 frames
  // make 101, no frame makes 2, and the single "registers unavailable" line makes 3.
  const struct {
    const char* name;
    platform::thread_registers registers;
    std::size_t lines;  // in the block, its header and blank line included
  } cases[] = {
      {"endless chain, cut after frame 99", fake_registers(address_of(&report_marker_top), loop), 101},
      {"frame pointer 0, no frame lines", fake_registers(address_of(&report_marker_top), nullptr), 2},
      {"no registers", platform::thread_registers{}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because the writer refuses a file that already exists.
    qor_test::temp_folder folder;
    m_prepared.context->crashed = c.registers;
    const std::string brief = folder.file("brief");
    ASSERT_EQ(vopa::VopaCrashDump(nullptr, brief.c_str(), static_cast<unsigned>(gettid()), m_prepared.context.get(), 0,
                                  0, 0),
              0);
    const std::string text = qor_test::read_file(brief);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), c.lines) << text;
    EXPECT_EQ(all.front(), "Thread 0 Crashed:");
    EXPECT_EQ(all.back(), "");
    if (c.lines == 101) {
      // Index 0 is the header, so index 99 holds frame 99 and index 100 the empty line.
      EXPECT_EQ(all[99].substr(0, 6), " 99 - ");
    }
    if (c.lines == 3) {
      EXPECT_EQ(all[1], "registers unavailable");
    }
  }
}

TEST_F(CrashReport, NeverOverwritesAFile) {
  m_prepared.context->crashed = fake_registers(address_of(&report_marker_top), nullptr);
  qor_test::write_file(report(), "old report");
  EXPECT_EQ(write_reports(static_cast<unsigned>(gettid())), EEXIST);
  EXPECT_EQ(qor_test::read_file(report()), "old report");
  // The refusal of the first file ends the call before the short report is created.
  EXPECT_NE(access(short_report().c_str(), F_OK), 0);

  // The short report in the way: the report just made is not left empty.
  unlink(report().c_str());
  qor_test::write_file(short_report(), "old short report");
  EXPECT_EQ(write_reports(static_cast<unsigned>(gettid())), EEXIST);
  EXPECT_NE(access(report().c_str(), F_OK), 0);
  EXPECT_EQ(qor_test::read_file(short_report()), "old short report");
}

TEST_F(CrashReport, WritesOnlyTheFilesItIsGiven) {
  m_prepared.context->crashed = fake_registers(address_of(&report_marker_top), nullptr);
  ASSERT_EQ(vopa::VopaCrashDump(report().c_str(), nullptr, static_cast<unsigned>(gettid()), m_prepared.context.get(),
                                0, 0, 0),
            0);
  // A frame pointer of 0 gives no frame lines, so the empty line follows the header directly.
  EXPECT_EQ(qor_test::read_file(report()).rfind("Thread 0 Crashed:\n\n", 0), 0u);
  EXPECT_NE(access(short_report().c_str(), F_OK), 0);
  EXPECT_EQ(vopa::VopaCrashDump(nullptr, nullptr, 0, m_prepared.context.get(), 0, 0, 0), 0);
}

TEST_F(CrashReport, NeedsAContextWithBuffers) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(vopa::VopaCrashDump(report().c_str(), short_report().c_str(), 1, nullptr, 0, 0, 0), -1);
  m_prepared.context->buffers = nullptr;
  // A context whose buffers are null is refused like a null context, with the same message, and
  // before any file is created.
  EXPECT_EQ(write_reports(1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VopaCrashDump: no crash context\nVopaCrashDump: no crash context\n");
  EXPECT_NE(access(report().c_str(), F_OK), 0);
}

// addr2line, given a frame's image and offset from the report, names the
// function the frame is in.
TEST_F(CrashReport, Addr2lineNamesTheFunctionOfAFrame) {
  m_prepared.context->crashed = fake_registers(address_of(&report_marker_other), nullptr);
  std::uintptr_t frame[2] = {0, 0};
  // The pointer to a pair of zeros replaces the null one set above: a frame is printed only when
  // its frame pointer is not 0, and the saved 0 ends the chain after this one line.
  m_prepared.context->crashed.gregs[REG_RBP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(frame));
  ASSERT_EQ(write_reports(static_cast<unsigned>(gettid())), 0);
  const std::string text = qor_test::read_file(short_report());
  // With a single frame in the short report, the first " [" and "] +" enclose its image path.
  // stoull then reads the decimal offset up to the newline, and it is passed on in hex.
  const std::size_t open = text.find(" ["), close = text.find("] +");
  ASSERT_NE(close, std::string::npos) << text;
  const std::string image = text.substr(open + 2, close - open - 2);
  const unsigned long long offset = std::stoull(text.substr(close + 3));
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%#llx", offset);
  const std::string names = crash_test::run_tool({"/usr/bin/addr2line", "-f", "-C", "-e", image, hex});
  EXPECT_NE(names.find("report_marker_other"), std::string::npos) << names;
}

}  // namespace
