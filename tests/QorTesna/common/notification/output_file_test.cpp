#include "notification/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "launcher_reader.h"
#include "support/exception_text.h"
#include "support/test_files.h"

namespace {

using notification_test::drain;

using qor_tesna::open_output_file;
using qor_tesna::output_file;

// What a path is before it is opened; "target" is a regular file beside it
// holding "keep" where a case needs one.
struct refused_case {
  const char* name;
  std::function<std::string(const qor_test::temp_folder&)> make;  // returns the path
  const char* failure;  // part of the exception's text
};

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }

std::string with_target(const qor_test::temp_folder& dir) {
  qor_test::write_file(dir.file("target"), "keep");
  return dir.file("target");
}

class OutputFileRefused : public testing::TestWithParam<refused_case> {};

TEST_P(OutputFileRefused, LeavesWhatIsThereAlone) {
  qor_test::temp_folder dir;
  const std::string path = GetParam().make(dir);
  const bool had_target = std::filesystem::exists(dir.file("target"));
  const std::string failure = qor_test::failure_of([&] { open_output_file(path); });
  EXPECT_NE(failure.find(GetParam().failure), std::string::npos) << failure;
  EXPECT_NE(failure.find(path), std::string::npos) << failure;
  ASSERT_EQ(std::filesystem::exists(dir.file("target")), had_target);
  if (had_target) {
    EXPECT_EQ(qor_test::read_file(dir.file("target")), "keep");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputFileRefused,
    testing::Values(
        refused_case{"link_to_a_file",
                     [](const qor_test::temp_folder& dir) {
                       std::filesystem::create_symlink(with_target(dir), dir.file("link"));
                       return dir.file("link");
                     },
                     "'open'"},
        refused_case{"dangling_link",
                     [](const qor_test::temp_folder& dir) {
                       // Following it would create the target.
                       std::filesystem::create_symlink(dir.file("target"), dir.file("link"));
                       return dir.file("link");
                     },
                     "'open'"},
        refused_case{"folder",
                     [](const qor_test::temp_folder& dir) {
                       std::filesystem::create_directory(dir.file("folder"));
                       return dir.file("folder");
                     },
                     "'open'"},
        refused_case{"device", [](const qor_test::temp_folder&) { return std::string("/dev/null"); },
                     "neither a regular file nor a FIFO"},
        refused_case{"missing_folder",
                     [](const qor_test::temp_folder& dir) { return dir.file("missing/file"); },
                     "'open'"}),
    [](const testing::TestParamInfo<refused_case>& info) { return std::string(info.param.name); });

TEST(OutputFile, NewFileIsPrivateAndOldContentGoes) {
  qor_test::temp_folder dir;
  qor_test::umask_scope open_mask(0);
  {
    output_file file = open_output_file(dir.file("new"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file.is_fifo());
  }
  struct stat made {};
  ASSERT_EQ(::stat(dir.file("new").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);

  qor_test::write_file(dir.file("old"), "an earlier run's line\n");
  output_file file = open_output_file(dir.file("old"));
  EXPECT_EQ(qor_test::read_file(dir.file("old")), "");
  EXPECT_TRUE(file.write("1 2\n"));
  EXPECT_TRUE(file.write("0 0\n"));
  EXPECT_EQ(qor_test::read_file(dir.file("old")), "1 2\n0 0\n");
}

TEST(OutputFile, RewriteKeepsTheInodeAndLeavesNoOldRest) {
  qor_test::temp_folder dir;
  const std::string path = dir.file("slot");
  output_file file = open_output_file(path);
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);

  ASSERT_TRUE(file.rewrite("status=connected&streaming=true\n"));
  ASSERT_TRUE(file.rewrite("status=stop\n"));
  EXPECT_EQ(qor_test::read_file(path), "status=stop\n");
  ASSERT_TRUE(file.rewrite("status=quit&a_longer_field=to_grow_again\n"));
  EXPECT_EQ(qor_test::read_file(path), "status=quit&a_longer_field=to_grow_again\n");

  struct stat last {};
  ASSERT_EQ(::stat(path.c_str(), &last), 0);
  EXPECT_EQ(last.st_ino, first.st_ino);
  EXPECT_EQ(last.st_dev, first.st_dev);
}

// The open flags (the octal "flags:" of /proc's fdinfo) of this process's
// descriptor that writes to path; -1 when there is none.
long flags_of_writer_for(const std::string& path) {
  const std::string wanted = std::filesystem::canonical(path).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() != wanted) continue;
    const std::string info =
        qor_test::read_file("/proc/self/fdinfo/" + entry.path().filename().string());
    const std::size_t at = info.find("flags:");
    if (at == std::string::npos) continue;
    const long flags = std::stol(info.substr(at + 6), nullptr, 8);
    if ((flags & O_ACCMODE) == O_WRONLY) return flags;
  }
  return -1;
}

// Writes wait for a slow reader instead of failing, and no child process
// inherits the file, also when the first open went the non-blocking way.
TEST(OutputFile, DescriptorBlocksAndIsNotInherited) {
  qor_test::temp_folder dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const char* name : {"file", "fifo"}) {
    SCOPED_TRACE(name);
    output_file file = open_output_file(dir.file(name));
    ASSERT_TRUE(file);
    const long flags = flags_of_writer_for(dir.file(name));
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(flags & O_CLOEXEC, 0);
  }
  ::close(reader);
}

void write_two_statuses(const std::string& path) {
  output_file file = open_output_file(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file.is_fifo());
  EXPECT_TRUE(file.rewrite("status=start\n"));
  EXPECT_TRUE(file.rewrite("status=quit\n"));
}

// A launcher's FIFO: rewriting has nothing to replace, so every line arrives.
TEST(OutputFile, FifoWhoseReaderIsThereTakesEveryLine) {
  qor_test::temp_folder dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  write_two_statuses(path);
  EXPECT_EQ(drain(reader), "status=start\nstatus=quit\n");
}

// A launcher that opens its end only after starting this program: opening
// waits for it instead of failing.
TEST(OutputFile, FifoWaitsForItsReader) {
  qor_test::temp_folder dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
    if (fd >= 0) received = drain(fd);
  });
  EXPECT_NO_THROW(write_two_statuses(path));
  // Should the writer have failed, a write end of our own ends the reader's wait.
  const int release = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) ::close(release);
  reader.join();
  EXPECT_EQ(received, "status=start\nstatus=quit\n");
}

}  // namespace
