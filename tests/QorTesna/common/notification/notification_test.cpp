/*
 * Checks how create_notification turns a command line into an open notification file and slot
 * file, and what the writer then puts into them. Most tests put "@" in the arguments for a fresh
 * temporary folder, create a writer, and read the files back through the parsers of
 * launcher_reader.h, so the text is judged as a launcher would read it. Dropping the last writer
 * handle is a step of its own: it adds "0 0" to the notification file and writes "quit" to the
 * slot. What belongs to the running state must therefore be read before reset() or the end of the
 * handle's scope.
 */
#include "notification/notification.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_reader.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using notification_test::keys_of;
using notification_test::parse_slot_lines;
using notification_test::parse_state_lines;
using notification_test::slot_fields;
using notification_test::state_line;
using notification_test::value_of;
using writer_handle = vopa::refc_obj<qor_tesna::notification_i>;

using strings = std::vector<std::string>;

// "@" in an argument stands for the test's folder.
strings in_folder(const qor_test::temp_folder& dir, strings arguments) {
  // The list came in by value, so the replacements change a copy and the shared walk_case
  // parameters keep their "@".
  for (std::string& argument : arguments) {
    // Each search starts again at the front, so the loop ends only because the folder's path holds
    // no "@" of its own. With the folder /tmp/x, "name=@/s&job=7" becomes "name=/tmp/x/s&job=7".
    for (std::size_t at; (at = argument.find('@')) != std::string::npos;)
      argument.replace(at, 1, dir.path());
  }
  return arguments;
}

// Lists everything below the folder with paths relative to it, so that a test can compare the
// complete list and notice a file that should not have been created.
strings files_in(const qor_test::temp_folder& dir) {
  strings names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    names.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
  // Directory iteration has no fixed order; after sorting, the expected lists must be written in
  // ascending order too, such as {"n", "s"}.
  std::sort(names.begin(), names.end());
  return names;
}

// The slot file's one line as the launcher reads it; an empty list of
// fields when the file is not exactly one well-formed line.
slot_fields slot_of(const std::string& path) {
  const auto lines = parse_slot_lines(qor_test::read_file(path));
  // The optional is tested before its size. ADD_FAILURE marks the test as failed and lets it run
  // on, which a function with a return value needs, since the ASSERT_ macros return without one.
  if (!lines || lines->size() != 1) {
    ADD_FAILURE() << "not one slot line: [" << qor_test::read_file(path) << "]";
    return {};
  }
  return lines->front();
}

// Returns the notification file's lines in the order written; malformed text fails the test and
// gives an empty list, so the caller's comparison still runs.
std::vector<state_line> states_of(const std::string& path) {
  const auto lines = parse_state_lines(qor_test::read_file(path));
  if (!lines) {
    ADD_FAILURE() << "malformed notification file: [" << qor_test::read_file(path) << "]";
    return {};
  }
  return *lines;
}

// The writer runs inside the test process, so the "pid" it puts into the slot has to be this one.
const std::string my_pid = std::to_string(::getpid());

// The argument walk: which files it opens, whether the slot is on, and the
// slot's first status.
struct walk_case {
  const char* name;
  strings arguments;
  bool slot_enabled;
  strings files;        // in the folder after creation
  std::string started;  // the slot file holding "start", "" for none
};

// googletest finds this through the argument's namespace and prints the case's name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const walk_case& c, std::ostream* out) { *out << c.name; }

class ArgumentWalk : public testing::TestWithParam<walk_case> {};

TEST_P(ArgumentWalk, OpensWhatTheArgumentsName) {
  const walk_case& c = GetParam();
  qor_test::temp_folder dir;
  // The handle has to live to the end of the test: were it dropped here, the slot would hold
  // "quit" and the notification file "0 0" before the checks below read them.
  writer_handle writer = qor_tesna::create_notification(in_folder(dir, c.arguments));
  EXPECT_EQ(writer->slot_enabled(), c.slot_enabled);
  EXPECT_EQ(files_in(dir), c.files);
  if (!c.started.empty()) {
    EXPECT_EQ(value_of(slot_of(dir.file(c.started)), "status"), "start");
  }
  // A file that was opened but did not get "start" must be empty. This also covers the slot that a
  // later argument drops: its file exists, yet no status went into it, so "start" must not be
  // written before the walk is over.
  for (const std::string& file : c.files) {
    if (file != c.started) {
      EXPECT_EQ(qor_test::read_file(dir.file(file)), "") << file;
    }
  }
}

// The lambda at the end makes each case's name part of the test's name, so names must be unique
// and hold only letters, digits and underscores. In "slot_name_decoded" both "%20" and "+" turn
// into a space, so "a%20b+c" opens the file "a b c".
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentWalk,
    testing::Values(
        walk_case{"file_only", {"qortesna", "--notification-file", "@/n"}, false, {"n"}, ""},
        walk_case{"slot", {"qortesna", "--notification-slot", "name=@/s&job=7"}, true, {"s"}, "s"},
        walk_case{"slot_and_file",
                  {"qortesna", "--notification-slot", "name=@/s", "--x", "--notification-file", "@/n"},
                  true,
                  {"n", "s"},
                  "s"},
        walk_case{"slot_name_decoded", {"qortesna", "--notification-slot", "name=@/a%20b+c"}, true,
                  {"a b c"}, "a b c"},
        // A slot argument without a name, or whose file cannot be opened, ends
        // the walk: the file named after it is never opened.
        walk_case{"slot_without_name_ends_the_walk",
                  {"qortesna", "--notification-slot", "job=7", "--notification-file", "@/n"}, false,
                  {}, ""},
        walk_case{"slot_with_empty_name_ends_the_walk",
                  {"qortesna", "--notification-slot", "name=&job=7", "--notification-file", "@/n"},
                  false, {}, ""},
        walk_case{"slot_open_failure_ends_the_walk",
                  {"qortesna", "--notification-slot", "name=@/missing/s", "--notification-file", "@/n"},
                  false, {}, ""},
        walk_case{"later_slot_without_name_drops_the_first",
                  {"qortesna", "--notification-slot", "name=@/s", "--notification-slot", "job=7"},
                  false, {"s"}, ""},
        // A notification file that cannot be opened is left out; the walk goes on.
        walk_case{"file_open_failure_goes_on",
                  {"qortesna", "--notification-file", "@/missing/n", "--notification-slot", "name=@/s"},
                  true, {"s"}, "s"},
        walk_case{"file_option_last_is_ignored", {"qortesna", "--notification-file"}, false, {}, ""},
        walk_case{"no_arguments", {}, false, {}, ""}),
    [](const testing::TestParamInfo<walk_case>& info) { return std::string(info.param.name); });

TEST(ArgumentWalkLog, NamesWhatItOpensAndWhatFails) {
  qor_test::temp_folder dir;
  log_capture log;
  // The returned handle is not kept, so the writer is already gone when the log is examined. The
  // capture has to exist before this call, since the lines are logged during the walk.
  qor_tesna::create_notification(
      in_folder(dir, {"qortesna", "--notification-file", "@/missing/n", "--notification-slot",
                      "name=@/s&job=7"}));
  // The path is logged as in use even though opening it fails; the failure is a second line of its
  // own.
  EXPECT_EQ(log.matching("notifications: using file " + dir.file("missing/n")).size(), 1u);
  EXPECT_EQ(log.matching("notifications: failed to open file").size(), 1u);
  EXPECT_EQ(log.matching("notifications: checking slot name=" + dir.path()).size(), 1u);
  EXPECT_EQ(log.matching("notifications: using slot file " + dir.file("s")).size(), 1u);
}

// Seconds of the wall clock the writer reads. std::time may read a coarser
// clock that still shows the previous second.
long wall_seconds() {
  // The cast cuts off the fraction, so 1700000000.9 seconds give 1700000000. Both bounds of the
  // time check are cut the same way, which lets a time written within the same second pass.
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

TEST(Slot, CarriesTheLaunchersFieldsPidAndTimeFromStartToQuit) {
  qor_test::temp_folder dir;
  const long before = wall_seconds();
  writer_handle writer =
      qor_tesna::create_notification(in_folder(dir, {"qortesna", "--notification-slot", "name=@/s&job=7"}));

  const slot_fields start = slot_of(dir.file("s"));
  // "name" is absent: it only chooses the file, while the launcher's other fields are repeated in
  // the line.
  EXPECT_EQ(keys_of(start), (strings{"job", "pid", "status", "time"}));
  EXPECT_EQ(value_of(start, "job"), "7");
  EXPECT_EQ(value_of(start, "pid"), my_pid);
  EXPECT_EQ(value_of(start, "status"), "start");
  const long time = std::stol(value_of(start, "time"));
  EXPECT_GE(time, before);
  EXPECT_LE(time, wall_seconds());

  // This was the only handle, so the writer is destroyed here and rewrites the slot with "quit",
  // again with the launcher's fields.
  writer.reset();
  const slot_fields quit = slot_of(dir.file("s"));
  EXPECT_EQ(keys_of(quit), (strings{"job", "pid", "status", "time"}));
  EXPECT_EQ(value_of(quit, "status"), "quit");
  EXPECT_EQ(value_of(quit, "pid"), my_pid);
}

// "time", "pid" and the launcher's own fields are the writer's: neither the
// slot argument nor a status overrides them.
TEST(Slot, WritersOwnFieldsWin) {
  qor_test::temp_folder dir;
  writer_handle writer = qor_tesna::create_notification(
      in_folder(dir, {"qortesna", "--notification-slot", "name=@/s&job=7&pid=1&time=2"}));
  // The status tries to replace all three protected fields at once; "status" and "streaming" are
  // ordinary fields and must come through.
  writer->write_status({{"pid", "3"},
                        {"time", "4"},
                        {"job", "8"},
                        {"status", "connected"},
                        {"streaming", "true"}});
  const slot_fields line = slot_of(dir.file("s"));
  EXPECT_EQ(keys_of(line), (strings{"job", "pid", "status", "streaming", "time"}));
  EXPECT_EQ(value_of(line, "job"), "7");
  EXPECT_EQ(value_of(line, "pid"), my_pid);
  // The values 2 and 4 came from the argument and the status; seeing neither proves that the
  // writer put in its own time.
  EXPECT_NE(value_of(line, "time"), "2");
  EXPECT_NE(value_of(line, "time"), "4");
  EXPECT_EQ(value_of(line, "status"), "connected");
}

TEST(Slot, ValuesAreEncodedAndStayOnOneLine) {
  qor_test::temp_folder dir;
  writer_handle writer =
      qor_tesna::create_notification(in_folder(dir, {"qortesna", "--notification-slot", "name=@/s"}));
  // Written as it is, the "&" and "=" would split this into further fields and the line feed would
  // start a second line with a forged status.
  const std::string text = "no code & no=way\nstatus=forged";
  writer->write_status({{"status", "error"}, {"error", text}, {"a key", "x"}});
  const std::string raw = qor_test::read_file(dir.file("s"));
  // Space becomes "+", "&" becomes "%26", "=" becomes "%3d" and the line feed "%0a", with hex
  // digits in lower case. The closing "&" is the separator before "pid", the next key in order.
  EXPECT_NE(raw.find("error=no+code+%26+no%3dway%0astatus%3dforged&"), std::string::npos) << raw;
  const slot_fields line = slot_of(dir.file("s"));
  EXPECT_EQ(value_of(line, "error"), text);
  EXPECT_EQ(value_of(line, "a key"), "x");
  EXPECT_EQ(value_of(line, "status"), "error");
}

// Launchers may watch the slot file's inode: every rewrite goes into the
// same file, and a shorter line leaves nothing of a longer one behind.
TEST(Slot, IsRewrittenInPlace) {
  qor_test::temp_folder dir;
  const std::string path = dir.file("s");
  writer_handle writer =
      qor_tesna::create_notification(in_folder(dir, {"qortesna", "--notification-slot", "name=@/s"}));
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);

  // The 200 characters of "sid" make this line much longer than the next one, so any rest of it
  // would show after the rewrite.
  writer->write_status({{"status", "gotcode"}, {"code", "123456789"}, {"sid", std::string(200, 'x')}});
  EXPECT_EQ(value_of(slot_of(path), "code"), "123456789");
  writer->write_status({{"status", "stop"}});
  // Each status replaces the whole line: "code" and "sid" are not carried over from the status
  // before.
  EXPECT_EQ(keys_of(slot_of(path)), (strings{"pid", "status", "time"}));
  writer.reset();
  EXPECT_EQ(value_of(slot_of(path), "status"), "quit");

  struct stat last {};
  ASSERT_EQ(::stat(path.c_str(), &last), 0);
  // An inode number is unique only within its device, so both numbers are needed to prove it is
  // the same file.
  EXPECT_EQ(last.st_ino, first.st_ino);
  EXPECT_EQ(last.st_dev, first.st_dev);
}

TEST(Slot, NotEnabledWritesNoStatus) {
  qor_test::temp_folder dir;
  writer_handle writer =
      qor_tesna::create_notification(in_folder(dir, {"qortesna", "--notification-file", "@/n"}));
  EXPECT_FALSE(writer->slot_enabled());
  // Without a slot this must do nothing: it may not create a file, nor put text into the
  // notification file, which write_state goes on using.
  writer->write_status({{"status", "connecting"}});
  writer->write_state(1, 42);
  writer.reset();
  EXPECT_EQ(files_in(dir), strings{"n"});
  EXPECT_EQ(states_of(dir.file("n")), (std::vector<state_line>{{1, 42}, {0, 0}}));
}

TEST(NotificationFile, GetsOneLinePerStateAndZeroZeroAtTheEnd) {
  qor_test::temp_folder dir;
  writer_handle writer =
      qor_tesna::create_notification(in_folder(dir, {"qortesna", "--notification-file", "@/n"}));
  // The flags of the second line add up to 78. A "0 0" in mid-run is a line like the others and
  // does not end the file, and the largest values would show any narrowing of the numbers.
  const std::vector<state_line> written{
      {1, 123456789}, {2 + 4 + 8 + 64, 0}, {32768, 0}, {0, 0}, {ULLONG_MAX, ULLONG_MAX}};
  for (const state_line& line : written) {
    writer->write_state(line.state, line.value);
  }
  // Each line is in the file as soon as it is written.
  EXPECT_EQ(states_of(dir.file("n")), written);
  writer.reset();
  std::vector<state_line> ended = written;
  ended.push_back({0, 0});
  EXPECT_EQ(states_of(dir.file("n")), ended);
}

TEST(NotificationFile, EmptiesTheFileOfAnEarlierRun) {
  qor_test::temp_folder dir;
  qor_test::write_file(dir.file("n"), "1 5\n0 0\n");
  qor_test::write_file(dir.file("s"), "status=quit&time=1\n");
  writer_handle writer = qor_tesna::create_notification(
      in_folder(dir, {"qortesna", "--notification-file", "@/n", "--notification-slot", "name=@/s"}));
  // The old lines must go when the file is opened, before any state has been written. The slot's
  // old line is replaced by "start" in the same call.
  EXPECT_EQ(qor_test::read_file(dir.file("n")), "");
  EXPECT_EQ(value_of(slot_of(dir.file("s")), "status"), "start");
}

// A symbolic link at either path is refused: the file it points to is not
// touched, and nothing is written.
TEST(Paths, SymbolicLinksAreRefused) {
  for (const char* option : {"--notification-file", "--notification-slot"}) {
    SCOPED_TRACE(option);
    qor_test::temp_folder dir;
    qor_test::write_file(dir.file("target"), "keep");
    std::filesystem::create_symlink(dir.file("target"), dir.file("link"));
    // The slot option takes a query text, so the path goes into its "name" field; the file option
    // takes the path alone.
    const std::string value = std::string(option) == "--notification-slot" ? "name=@/link" : "@/link";
    writer_handle writer = qor_tesna::create_notification(in_folder(dir, {"qortesna", option, value}));
    EXPECT_FALSE(writer->slot_enabled());
    writer->write_state(1, 2);
    writer->write_status({{"status", "connecting"}});
    // Ending the writer belongs to the test too: its closing "0 0" or "quit" may not reach the
    // link's target either.
    writer.reset();
    EXPECT_EQ(qor_test::read_file(dir.file("target")), "keep");
  }
}

// A launcher may hand FIFOs for both: every status then arrives as a line
// of its own.
TEST(Paths, FifosAreAccepted) {
  qor_test::temp_folder dir;
  ASSERT_EQ(::mkfifo(dir.file("n").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("s").c_str(), 0600), 0);
  // The read ends are opened first, and without blocking, because the writer's open waits for a
  // reader and this test has only one thread.
  const int states = ::open(dir.file("n").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int slot = ::open(dir.file("s").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(states, 0);
  ASSERT_GE(slot, 0);

  writer_handle writer = qor_tesna::create_notification(
      in_folder(dir, {"qortesna", "--notification-file", "@/n", "--notification-slot", "name=@/s"}));
  EXPECT_TRUE(writer->slot_enabled());
  writer->write_state(1, 7);
  writer->write_status({{"status", "connecting"}, {"code", "7"}});
  // Closes the write ends, so that read() returns 0 after the last line. The lines wait in the
  // pipes until then, which works as long as they fit into the pipe's buffer.
  writer.reset();

  const auto read_all = [](int fd) {
    std::string text;
    char buffer[4096];
    // Stops at the end of the stream, where read() returns 0, and also on an error, where it
    // returns -1.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
  };
  EXPECT_EQ(parse_state_lines(read_all(states)), (std::vector<state_line>{{1, 7}, {0, 0}}));
  const auto lines = parse_slot_lines(read_all(slot));
  ASSERT_TRUE(lines);
  // A FIFO has nothing to overwrite, so "start", the one status and "quit" all remain as separate
  // lines.
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ(value_of((*lines)[0], "status"), "start");
  EXPECT_EQ(value_of((*lines)[1], "status"), "connecting");
  EXPECT_EQ(value_of((*lines)[1], "code"), "7");
  EXPECT_EQ(value_of((*lines)[2], "status"), "quit");
}

}  // namespace
