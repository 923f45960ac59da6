// Sessions, the user interface and plug-ins write statuses from their own
// threads at once: no two lines or rewrites may mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "launcher_reader.h"
#include "notification/notification.h"
#include "support/test_files.h"

namespace {

using notification_test::drain;
using notification_test::parse_slot_lines;
using notification_test::parse_state_lines;
using notification_test::slot_fields;
using notification_test::value_of;

// With 1000 lines from each thread this makes 8000 lines per run; the expected counts below are
// computed from both constants.
constexpr int thread_count = 8;
constexpr int lines_per_thread = 1000;

// Each thread's lines arrive whole and in the order it wrote them.
void expect_each_thread_in_order(const std::vector<std::pair<int, int>>& thread_and_line) {
  // next[thread] is the line number this thread must show next. The lines of different threads may
  // interleave in any way.
  std::vector<int> next(thread_count, 0);
  for (const auto& [thread, line] : thread_and_line) {
    // The number was parsed from the written text, so its range is checked before it is used as an
    // index.
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, thread_count);
    EXPECT_EQ(line, next[thread]) << "thread " << thread;
    // Going on from the line that was seen keeps one gap to one failure: after 5 and then 7, only
    // the 7 is reported and 8 is expected next.
    next[thread] = line + 1;
  }
  // Lines lost at a thread's end leave the order intact, and only this count shows them.
  for (int thread = 0; thread < thread_count; ++thread)
    EXPECT_EQ(next[thread], lines_per_thread) << "thread " << thread;
}

// The notification file is a regular file; the slot a FIFO, so that every
// rewrite reaches the reader as a line of its own and each can be checked.
TEST(NotificationThreads, EveryLineOfEveryThreadArrivesWhole) {
  qor_test::temp_folder dir;
  const std::string slot_path = dir.file("s");
  ASSERT_EQ(::mkfifo(slot_path.c_str(), 0600), 0);
  std::string slot_stream;
  // The reader needs its own thread: the writer's open waits for it, and the pipe cannot hold
  // thousands of lines, so writing would come to a halt without someone reading. slot_stream
  // belongs to this thread until it is joined.
  std::thread reader([&] {
    const int fd = ::open(slot_path.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
    if (fd >= 0) slot_stream = drain(fd);
  });

  auto writer = qor_tesna::create_notification(
      {"qortesna", "--notification-file", dir.file("n"), "--notification-slot",
       "name=" + slot_path + "&job=7"});
  ASSERT_TRUE(writer->slot_enabled());
  std::vector<std::thread> threads;
  for (int thread = 0; thread < thread_count; ++thread) {
    // The handle is captured by value, so each thread holds its own reference and the writer stays
    // alive for as long as a thread uses it.
    threads.emplace_back([writer, thread] {
      for (int line = 0; line < lines_per_thread; ++line) {
        writer->write_state(static_cast<unsigned>(thread), static_cast<unsigned>(line));
        writer->write_status({{"status", "connected"},
                              {"thread", std::to_string(thread)},
                              {"line", std::to_string(line)},
                              {"padding", std::string(static_cast<std::size_t>(line % 97), ' ')}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // Dropping the last reference writes "0 0" and "quit" and closes the FIFO. The reader sees the
  // end of its stream only after that, so joining it first would wait forever.
  writer.reset();
  reader.join();

  const auto states = parse_state_lines(qor_test::read_file(dir.file("n")));
  ASSERT_TRUE(states) << "a malformed line in the notification file";
  // 8 times 1000 states and the closing "0 0" give 8001 lines.
  ASSERT_EQ(states->size(), static_cast<std::size_t>(thread_count * lines_per_thread + 1));
  EXPECT_EQ(states->back(), (notification_test::state_line{0, 0}));
  std::vector<std::pair<int, int>> state_order;
  // Leaves out the closing line; writing at + 1 < size() avoids the wrap that size() - 1 would
  // have on an empty list.
  for (std::size_t at = 0; at + 1 < states->size(); ++at)
    state_order.emplace_back(static_cast<int>((*states)[at].state), static_cast<int>((*states)[at].value));
  expect_each_thread_in_order(state_order);

  const auto slots = parse_slot_lines(slot_stream);
  ASSERT_TRUE(slots) << "a malformed slot line";
  // One more than in the notification file, 8002, because the slot also gets "start" at the
  // beginning.
  ASSERT_EQ(slots->size(), static_cast<std::size_t>(thread_count * lines_per_thread + 2));
  EXPECT_EQ(value_of(slots->front(), "status"), "start");
  EXPECT_EQ(value_of(slots->back(), "status"), "quit");
  std::vector<std::pair<int, int>> slot_order;
  for (std::size_t at = 1; at + 1 < slots->size(); ++at) {
    const slot_fields& line = (*slots)[at];
    ASSERT_EQ(value_of(line, "job"), "7");
    ASSERT_EQ(value_of(line, "status"), "connected");
    const int number = std::stoi(value_of(line, "line"));
    // The expected padding is computed from the number in the same line, so a line put together
    // from two statuses fails here even if it parses.
    ASSERT_EQ(value_of(line, "padding"), std::string(static_cast<std::size_t>(number % 97), ' '));
    slot_order.emplace_back(std::stoi(value_of(line, "thread")), number);
  }
  expect_each_thread_in_order(slot_order);
}

// With a regular slot file the rewrites race for one line: what is left is
// the last status, whole.
TEST(NotificationThreads, RegularSlotFileEndsWithOneWholeLine) {
  qor_test::temp_folder dir;
  auto writer = qor_tesna::create_notification(
      {"qortesna", "--notification-slot", "name=" + dir.file("s")});
  std::vector<std::thread> threads;
  for (int thread = 0; thread < thread_count; ++thread) {
    threads.emplace_back([writer, thread] {
      for (int line = 0; line < lines_per_thread; ++line)
        writer->write_status({{"status", "connected"},
                              {"thread", std::to_string(thread)},
                              {"padding", std::string(static_cast<std::size_t>((line * 7 + thread) % 61), 'p')}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // Read before reset(), as "quit" would replace the line the threads left. Which thread wrote
  // last is open, so only the form and the status are checked.
  const auto during = parse_slot_lines(qor_test::read_file(dir.file("s")));
  ASSERT_TRUE(during);
  ASSERT_EQ(during->size(), 1u);
  EXPECT_EQ(value_of(during->front(), "status"), "connected");
  writer.reset();
  const auto last = parse_slot_lines(qor_test::read_file(dir.file("s")));
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ(value_of(last->front(), "status"), "quit");
}

}  // namespace
