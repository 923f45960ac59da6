/*
 * Drives the whole log writer through errlog: a line is queued by log, handled on the writer
 * thread, and ends up in the log file, on standard error or in a sink callback. Because of that
 * thread, a test calls wait_for_flush before it looks at the result. Settings and captured lines
 * are shared by the whole process, so the fixture resets them after each test and a mutex guards
 * the captured lines. Further tests cover importing another log, path handling and the time stamp.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/errlog.h"
#include "log/log_writer.h"
#include "log_test_files.h"

namespace {

namespace fs = std::filesystem;
using log_test::read_file;
using log_test::split_lines;
using log_test::temp_folder;
using log_test::write_file;
using testing::ElementsAre;

// Lines handed to the line sinks, from the writer thread.
std::mutex sink_mutex;
std::vector<std::string> sink_lines;
std::vector<std::string> sink_nul_lines;

// Builds the string from pointer and length, so it does not rely on a terminating zero as the
// older callback below does.
void capture(const char* line, unsigned long length) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  sink_lines.emplace_back(line, length);
}

void capture_nul(const char* line) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  sink_nul_lines.emplace_back(line);
}

// Throws on the writer thread for one chosen text and records the others as usual.
void capture_unless_boom(const char* line, unsigned long length) {
  if (std::string(line, length) == "boom") throw std::runtime_error("sink failed");
  capture(line, length);
}

// Returns a copy made under the lock, so callers can walk through the lines while the writer
// thread adds more.
std::vector<std::string> captured() {
  std::lock_guard<std::mutex> lock(sink_mutex);
  return sink_lines;
}

// Each case logs into a log file of its own and leaves the module's settings
// as the host's start-up left them (no file, no sink, no limits, no standard
// error copy).
class LogWriter : public testing::Test {
 protected:
  void SetUp() override {
    path = folder.file("trace.out");
    vopa::errlog::set_log_file(path);
  }

  void TearDown() override {
    // Comes first, so that lines still queued are handled under this test's settings and do not
    // reach the next test's file or sink.
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_logline_callback_all(nullptr);
    vopa::errlog::deprecated_set_logline_callback_all(nullptr);
    vopa::errlog::set_log_cut(0);
    vopa::errlog::set_log_rotate(0, 0);
    vopa::errlog::enable_errlog_stderr(false);
    vopa::errlog::set_log_file("");
    // Locked only after the flush: a sink needs this mutex on the writer thread, so waiting for
    // the flush while holding it could deadlock.
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink_lines.clear();
    sink_nul_lines.clear();
  }

  // The file's lines without their time stamps, which must all be there.
  std::vector<std::string> logged_lines(const std::string& file) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )");
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(read_file(file))) {
      // This has to be EXPECT, since GoogleTest's ASSERT macros work only in functions that return
      // void.
      EXPECT_TRUE(std::regex_search(line, stamp)) << line;
      lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
  }

  // GoogleTest makes a new fixture object for each test, so each one gets its own folder.
  temp_folder folder;
  std::string path;
};

TEST_F(LogWriter, WritesTimeStampAreaAndEscapedText) {
  vopa::errlog("main").log(0, "hello");
  // A null area and an empty one both give the text without a separator.
  vopa::errlog(nullptr).log(0, "no area");
  vopa::errlog("").log(0, "empty area");
  // Must not show up in the expected lines below, as level 1 is dropped while level 0 is written.
  vopa::errlog("main").log(1, "above the level limit");
  vopa::errlog("main").log(0, "tab\there `quoted`");
  // The array has no terminator and holds a zero byte inside, so the call passes the length; the
  // zero byte is written as a backquote and 00.
  const char bytes[] = {'n', 'u', 'l', '\0', 'x'};
  vopa::errlog("main").log(0, bytes, sizeof bytes);
  vopa::errlog::wait_for_flush();

  EXPECT_THAT(logged_lines(path), ElementsAre("main: hello", "no area", "empty area",
                                              "main: tab`09here `60quoted`60", "main: nul`00x"));
}

// The repeat count has to survive the end of a batch. The first flush leaves the line with count
// 1, and the third equal line then rewrites it with count 2, since the count leaves out the first
// occurrence.
TEST_F(LogWriter, FoldsRepeatsAcrossBatches) {
  vopa::errlog log("fold");
  log.log(0, "same");
  log.log(0, "same");
  vopa::errlog::wait_for_flush();
  log.log(0, "same");
  vopa::errlog::wait_for_flush();
  log.log(0, "other");
  vopa::errlog::wait_for_flush();

  EXPECT_THAT(logged_lines(path),
              ElementsAre("fold: same", "fold: same -          2 -", "fold: other"));
}

TEST_F(LogWriter, RecreatesAMovedLogAtTheNextBatch) {
  vopa::errlog("main").log(0, "first");
  vopa::errlog::wait_for_flush();
  fs::rename(path, folder.file("taken"));
  vopa::errlog("main").log(0, "second");
  vopa::errlog::wait_for_flush();

  EXPECT_THAT(logged_lines(folder.file("taken")), ElementsAre("main: first"));
  EXPECT_THAT(logged_lines(path), ElementsAre("main: second"));
}

// Removing the file first makes a needless open visible, because opening the log would create it
// again.
TEST_F(LogWriter, AFlushWithNothingQueuedCreatesNoFile) {
  vopa::errlog("main").log(0, "first");
  vopa::errlog::wait_for_flush();
  fs::remove(path);
  vopa::errlog::wait_for_flush();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(LogWriter, CutsTheFileAfterABatch) {
  // The file starts with 1401 bytes, already over the limit of 1000. The batch is appended first
  // and the cut follows, leaving 500 bytes that end with the new line.
  write_file(path, std::string(1400, 'x') + "\n");
  vopa::errlog::set_log_cut(1000);
  vopa::errlog("main").log(0, "newest");
  vopa::errlog::wait_for_flush();

  const std::string content = read_file(path);
  EXPECT_EQ(content.size(), 500u);
  EXPECT_TRUE(content.ends_with(" main: newest\n")) << content;
}

TEST_F(LogWriter, RotatesTheFileAfterABatch) {
  // With both limits at 1, the first line written is already enough to rotate, so each batch ends
  // up in .0 and the log itself is gone after the flush. The second batch replaces the first, as
  // only one old log is kept.
  vopa::errlog::set_log_rotate(1, 1);
  vopa::errlog("main").log(0, "first");
  vopa::errlog::wait_for_flush();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(logged_lines(path + ".0"), ElementsAre("main: first"));

  vopa::errlog("main").log(0, "second");
  vopa::errlog::wait_for_flush();
  EXPECT_THAT(logged_lines(path + ".0"), ElementsAre("main: second"));
  EXPECT_FALSE(fs::exists(path + ".1"));
}

// With both sinks set, each gets the line once, escaped but without time stamp or line end.
TEST_F(LogWriter, SinksGetEscapedLinesAndNoFileIsWritten) {
  vopa::errlog::set_logline_callback_all(capture);
  vopa::errlog::deprecated_set_logline_callback_all(capture_nul);
  vopa::errlog("plugin").log(0, "a\tb`");
  vopa::errlog::wait_for_flush();

  EXPECT_FALSE(fs::exists(path));
  std::lock_guard<std::mutex> lock(sink_mutex);
  EXPECT_THAT(sink_lines, ElementsAre("plugin: a`09b`60"));
  EXPECT_THAT(sink_nul_lines, ElementsAre("plugin: a`09b`60"));
}

TEST_F(LogWriter, EitherSinkAloneKeepsTheFileClosed) {
  vopa::errlog::deprecated_set_logline_callback_all(capture_nul);
  vopa::errlog("old").log(0, "line");
  vopa::errlog::wait_for_flush();

  EXPECT_FALSE(fs::exists(path));
  std::lock_guard<std::mutex> lock(sink_mutex);
  EXPECT_THAT(sink_nul_lines, ElementsAre("old: line"));
  EXPECT_TRUE(sink_lines.empty());
}

// The exception must be caught on the writer thread, where leaving the thread's function would end
// the process. That after still arrives shows the thread goes on.
TEST_F(LogWriter, ThrowingSinkLosesOnlyThatLine) {
  vopa::errlog::set_logline_callback_all(capture_unless_boom);
  vopa::errlog(nullptr).log(0, "before");
  vopa::errlog(nullptr).log(0, "boom");
  vopa::errlog(nullptr).log(0, "after");
  vopa::errlog::wait_for_flush();

  EXPECT_THAT(captured(), ElementsAre("before", "after"));
}

// Points standard error at a file while it lives.
class stderr_capture {
 public:
  // The old descriptor is duplicated in the initialiser, before the body replaces descriptor 2.
  // Flushing first sends text that is still buffered to the old target.
  explicit stderr_capture(const std::string& file) : m_saved(::dup(2)) {
    std::fflush(stderr);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~stderr_capture() {
    // Flushed before descriptor 2 is put back, so buffered text still reaches the file.
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
  }

 private:
  int m_saved;
};

TEST_F(LogWriter, CopiesLinesToStandardErrorUnlessASinkIsSet) {
  const std::string err = folder.file("stderr");
  vopa::errlog::enable_errlog_stderr(true);
  {
    stderr_capture redirect(err);
    vopa::errlog("main").log(0, "to both\t");
    // Needed before the sink is set, otherwise the first line could still be queued and go to the
    // sink instead of the file and standard error. The second flush keeps the redirection alive
    // until the writer is done.
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_logline_callback_all(capture);
    vopa::errlog("main").log(0, "sink only");
    vopa::errlog::wait_for_flush();
  }
  EXPECT_THAT(logged_lines(err), ElementsAre("main: to both`09"));
  EXPECT_THAT(logged_lines(path), ElementsAre("main: to both`09"));
  EXPECT_THAT(captured(), ElementsAre("main: sink only"));
}

// Each thread's flush returns only after all its earlier lines were handed
// on, however the threads' lines and flushes interleave.
TEST_F(LogWriter, FlushWaitsForEveryEarlierLineOfEachThread) {
  vopa::errlog::set_logline_callback_all(capture);
  constexpr int threads = 8, rounds = 20, lines_per_round = 50;
  // Each worker changes only its own element, and the test reads them after the joins, so no lock
  // is needed.
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &failures] {
      // The space at the end keeps one thread's prefix from matching another's, such as t1 and
      // t10, should the thread count grow.
      const std::string prefix = std::string("t").append(std::to_string(t)).append(" ");
      for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < lines_per_round; ++i)
          vopa::errlog(nullptr).log(0, prefix + std::to_string(round * lines_per_round + i));
        vopa::errlog::wait_for_flush();
        // Everything logged so far has arrived, in order.
        int next = 0;
        // Lines of other threads may lie in between and are passed over; this thread's own must
        // count up from 0 without a gap. After round 2, for example, next has to be 150.
        for (const std::string& line : captured()) {
          if (!line.starts_with(prefix)) continue;
          if (line != prefix + std::to_string(next)) ++failures[t];
          ++next;
        }
        if (next != (round + 1) * lines_per_round) ++failures[t];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_THAT(failures, testing::Each(0));
  // In total 8 * 20 * 50 = 8000 lines, so none was lost or delivered twice.
  EXPECT_EQ(captured().size(), static_cast<std::size_t>(threads * rounds * lines_per_round));
}

TEST_F(LogWriter, FlushTaskFlushesWhenItGoesOutOfScope) {
  vopa::errlog::set_logline_callback_all(capture);
  {
    // Its destructor does the waiting at the end of the block, so the check below needs no flush
    // of its own.
    vopa::errlog::wait_for_flush_task flush_on_exit;
    vopa::errlog("main").log(0, "last words");
  }
  EXPECT_THAT(captured(), ElementsAre("main: last words"));
}

// A flush must not start the writer just to find nothing queued. Whether it has started is a state
// of the whole process, so this can be checked only if no earlier test logged a line, for instance
// when it is run alone.
TEST(LogWriterStart, FlushBeforeAnyLineReturnsAtOnce) {
  if (vopa::log_writer::started())
    GTEST_SKIP() << "a line was logged earlier in this process";
  vopa::errlog::wait_for_flush();
  EXPECT_EQ(vopa::log_writer::started(), nullptr);
}

TEST_F(LogWriter, ImportAppendsAnotherLogWithEndMarker) {
  const std::string launcher = folder.file("qor_network_start.log");
  write_file(launcher, "launcher line 1\nlauncher line 2");
  vopa::errlog("main").log(0, "start");
  // Puts the first line into the file before its content is read for comparison. The import needs
  // no flush: its text must be there when the call returns.
  vopa::errlog::wait_for_flush();
  const std::string before = read_file(path);

  vopa::errlog::import_log(launcher);
  // The source has no line end after its last line, yet the end marker has to begin on a line of
  // its own.
  EXPECT_EQ(read_file(path), before + "launcher line 1\nlauncher line 2\n--- log " + launcher +
                                 " ends ---\n");
}

// Neither a missing file nor a folder as the source may create the log or leave an end marker in
// it.
TEST_F(LogWriter, ImportOfAnUnreadableFileWritesNothing) {
  fs::create_directory(folder.file("a_folder"));
  for (const std::string& source : {folder.file("missing.log"), folder.file("a_folder")}) {
    vopa::errlog::import_log(source);
    EXPECT_FALSE(fs::exists(path)) << source;
  }
  // Nor without a log file.
  write_file(folder.file("source"), "text");
  vopa::errlog::set_log_file("");
  vopa::errlog::import_log(folder.file("source"));
  EXPECT_FALSE(fs::exists(path));
}

// A relative path is joined to the current folder and its dot parts are resolved, so a later
// change of folder cannot move the log. The empty path must stay empty, as it means no log file.
TEST_F(LogWriter, StoresTheLogFileAbsolute) {
  vopa::errlog::set_log_file("logs/./sub/../trace.out");
  EXPECT_EQ(vopa::errlog::get_log_file(), (fs::current_path() / "logs/trace.out").string());
  vopa::errlog::set_log_file("");
  EXPECT_EQ(vopa::errlog::get_log_file(), "");
}

TEST(LogWriterPaths, GuessesTheLaunchersLog) {
  EXPECT_EQ(vopa::errlog::guess_netstart_log("/opt/app"), "/opt/app/qor_network_start.log");
  // With no folder given, the guess starts from the running program's own folder, found through
  // Linux's /proc, and keeps the parent step unresolved in the string.
  const std::string program_folder = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(vopa::errlog::guess_netstart_log(nullptr),
            program_folder + "/../qor_network_start.log");
}

// Reads the clock before and after the call and expects the stamp, turned back into seconds, to
// lie between the two, so a second that passes meanwhile does no harm.
TEST(LogWriterPaths, TimeStampIsTheCurrentUtcSecond) {
  const std::time_t before = std::time(nullptr);
  const std::string stamp = vopa::current_timestamp();
  const std::time_t after = std::time(nullptr);

  std::tm fields{};
  char zone = 0;
  ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &fields.tm_year,
                        &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
                        &fields.tm_sec, &zone),
            7)
      << stamp;
  EXPECT_EQ(zone, 'Z');
  EXPECT_EQ(stamp.size(), 20u);
  // The tm structure counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  // timegm then reads the fields as UTC, whatever the local time zone.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  const std::time_t parsed = ::timegm(&fields);
  EXPECT_GE(parsed, before);
  EXPECT_LE(parsed, after);
}

}  // namespace
