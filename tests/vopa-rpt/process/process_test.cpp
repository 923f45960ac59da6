/*
 * Runs small real programs through a process object and checks the child's life from start to
 * reaping, with time-outs, kills and start options. The caller either reads the output itself or
 * gives a stream to a sink, which a job on an executor feeds and then deletes. Results are also
 * observed from outside, through /proc and the number of open descriptors, so that a zombie or a
 * leaked descriptor shows. Those counts are taken before the process is made, and nothing else may
 * open or close descriptors in between. Where a child ends by itself, done() is polled, since its
 * output can end earlier than the program.
 */
#include "process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "base/exception.h"
#include "runtime/test_workers.h"
#include "process_test_support.h"
#include "support/test_files.h"

namespace {

using namespace process_test;
using namespace std::chrono_literals;

constexpr long wait_seconds = 5;

// Turns the expected exception into text that can be compared in one line; an exception of another
// type passes through and fails the test.
std::string what_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Reads the whole standard output.
std::string read_all(vopa::process& p) {
  std::string output;
  // The body is empty because string_reader collects each block in output; read returns false at
  // the end. The time limit applies to each call, not to the whole output.
  while (p.read(vopa::process::string_reader, &output, wait_seconds)) {
  }
  return output;
}

std::string link_of(const std::string& path) {
  // readlink adds no terminating null, so the length has to come from its result. A descriptor
  // that is not open gives an empty string, which matches no pipe.
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

std::string canonical(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is freed below. A path that does not
  // exist gives an empty string.
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : "";
  std::free(resolved);
  return result;
}

TEST(process, read_hands_over_blocks_until_the_end_of_the_output) {
  vopa::process p("/bin/echo", {"one", "two"});
  EXPECT_EQ(read_all(p), "one two\n");
  EXPECT_FALSE(p.read(nullptr, nullptr, wait_seconds));  // stays at the end
  EXPECT_TRUE(eventually([&] { return p.done(); }));
  EXPECT_TRUE(p.done());
  EXPECT_TRUE(children_of_this_process().empty());
}

TEST(process, read_time_out_kills_a_silent_child_and_reaps_it) {
  vopa::process p("/bin/sleep", {"10"});
  EXPECT_EQ(what_of([&] { p.read(nullptr, nullptr, 1); }), ":Error in 'read'");
  // No polling here: the time-out has to kill and reap the child before the exception reaches the
  // caller.
  EXPECT_TRUE(p.done());
  EXPECT_EQ(describe(children_of_this_process()), "");
}

TEST(process, a_program_that_cannot_be_executed_ends_without_output) {
  // Construction succeeds even though the program is missing; the failure shows only as output
  // that ends at once.
  vopa::process p("/nonexistent/program", {"x"});
  EXPECT_FALSE(p.read(nullptr, nullptr, wait_seconds));
  EXPECT_TRUE(eventually([&] { return p.done(); }));
}

TEST(process, done_is_false_while_the_child_is_stopped) {
  vopa::process p("/bin/sh", {"-c", "kill -STOP $$; exit 4"});
  pid_t child = 0;
  // The shell needs a moment to stop itself, so the pid is taken only once the sole child is in
  // state T.
  ASSERT_TRUE(eventually([&] {
    const auto children = children_of_this_process();
    if (children.size() == 1 && children[0].state == 'T') child = children[0].pid;
    return child != 0;
  }));
  // A stop is a change of state too, and must not be taken for the child's end.
  EXPECT_FALSE(p.done());
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return p.done(); }));
  EXPECT_TRUE(children_of_this_process().empty());
}

TEST(process, kill_ends_the_child_and_what_it_started) {
  vopa::process p("/bin/sh", {"-c", "sleep 10 & echo $!; wait"});
  std::string line;
  // A block may end in the middle of the line, so reading goes on until the newline arrives.
  while (line.find('\n') == std::string::npos)
    ASSERT_TRUE(p.read(vopa::process::string_reader, &line, wait_seconds));
  const pid_t grandchild = static_cast<pid_t>(std::atol(line.c_str()));
  ASSERT_GT(grandchild, 0);

  p.kill(-9);
  // Holds without polling, so kill has reaped the child before it returns. The grandchild is
  // reaped by some other process and has to be waited for.
  EXPECT_TRUE(p.done());
  EXPECT_TRUE(children_of_this_process().empty());
  EXPECT_TRUE(eventually([&] { return has_ended(grandchild); }));
  // Every writer of the pipe is gone, so the output has ended.
  EXPECT_FALSE(p.read(nullptr, nullptr, wait_seconds));
}

TEST(process, destruction_kills_a_running_child_and_leaves_no_zombie) {
  const int descriptors = open_descriptor_count();
  { vopa::process p("/bin/sleep", {"10"}); }
  // The sleep would have lasted ten seconds, so its absence right after the block means that the
  // destructor killed and reaped it.
  EXPECT_EQ(describe(children_of_this_process()), "");
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// A child whose output nobody reads: pid names the running child, and the
// parent's end of the pipe goes at close_output, not at the destruction.
TEST(process, close_output_leaves_the_child_running_without_a_reader) {
  const int descriptors = open_descriptor_count();
  vopa::process p("/bin/sleep", {"10"});
  const auto children = children_of_this_process();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(p.pid(), children[0].pid);
  p.close_output();
  p.close_output();  // a second close does nothing
  // Back to the starting count while the child still runs: the read end was the only descriptor
  // the object held.
  EXPECT_EQ(open_descriptor_count(), descriptors);
  // Reading after the close is an error, unlike reading at the end of the output, which returns
  // false.
  EXPECT_EQ(what_of([&] { p.read(nullptr, nullptr, 0); }), ":Error in 'read'");
  p.kill(-9);
  // Once the child is reaped its number may be given to another process, so it is no longer handed
  // out.
  EXPECT_EQ(p.pid(), -1);
}

TEST(process, the_parents_pipe_ends_are_close_on_exec) {
  const int descriptors = open_descriptor_count();
  vopa::process p("/bin/sleep", {"10"});
  // The standard input's /dev/null and the child's pipe end are closed
  // again; only the read end stays.
  EXPECT_EQ(open_descriptor_count(), descriptors + 1);

  const auto children = children_of_this_process();
  ASSERT_EQ(children.size(), 1u);
  // The link text of a pipe holds its inode number, so equal text on a descriptor of the test
  // means the same pipe.
  const std::string pipe = link_of("/proc/" + std::to_string(children[0].pid) + "/fd/1");
  ASSERT_EQ(pipe.rfind("pipe:", 0), 0u) << pipe;
  // A program started by anyone else (who may not close descriptors) must
  // not get the pipe, or our end of the output would never show.
  int found = 0;
  // Descriptors that are not open have an empty link and are skipped; the one match expected is
  // the read end.
  for (int fd = 0; fd < 1024; ++fd) {
    if (link_of("/proc/self/fd/" + std::to_string(fd)) != pipe) continue;
    ++found;
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  EXPECT_EQ(found, 1);
}

TEST(process, keeps_open_only_the_descriptors_it_is_asked_to) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // dup3 is needed because dup2 would clear close-on-exec. Descriptor 100 can thus reach the
  // program only through keep_open, while 101 would be inherited unless it is closed.
  ASSERT_EQ(::dup3(ends[0], 100, O_CLOEXEC), 100);
  ASSERT_EQ(::dup2(ends[1], 101), 101);  // not close-on-exec, not kept either

  vopa::process::options opts;
  opts.keep_open = {100};
  vopa::process p("/usr/bin/readlink", {"/proc/self/fd/100", "/proc/self/fd/101"},
                  std::move(opts));
  // A single line: 100 leads to the same pipe as in the test, and 101 does not exist in the child,
  // so readlink prints nothing for it.
  EXPECT_EQ(read_all(p), link_of("/proc/self/fd/100") + "\n");

  for (int fd : {ends[0], ends[1], 100, 101}) ::close(fd);
}

// A shell script that prints its working folder and how it was started.
class folder_options : public testing::Test {
 protected:
  // Moves the test itself into m_root, which makes "bin/where.sh" a path that is valid only from
  // there. The script must be executable, since it is started directly through its first line.
  void SetUp() override {
    ASSERT_EQ(::mkdir(m_root.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(m_root.file("work").c_str(), 0755), 0);
    qor_test::write_file(m_root.file("bin/where.sh"), "#!/bin/sh\npwd\necho \"$0\"\n");
    ASSERT_EQ(::chmod(m_root.file("bin/where.sh").c_str(), 0755), 0);
    // Has to come before the chdir, which changes what "." means.
    m_previous = canonical(".");
    ASSERT_EQ(::chdir(m_root.path().c_str()), 0);
  }
  // Runs before m_root is destroyed, so the test is no longer inside the temporary folder when
  // that goes away.
  void TearDown() override { ASSERT_EQ(::chdir(m_previous.c_str()), 0); }

  std::string run(const std::string& program, vopa::process::options opts) {
    // Moved because the options own their sinks through unique pointers and cannot be copied.
    vopa::process p(program, {}, std::move(opts));
    return read_all(p);
  }
  std::string real(const std::string& name) { return canonical(m_root.file(name)); }

  qor_test::temp_folder m_root;
  std::string m_previous;
};

TEST_F(folder_options, working_folder_keeps_a_relative_program_path_valid) {
  vopa::process::options opts;
  opts.working_folder = real("work");
  // There is no bin/where.sh below work, so the path has to be resolved from the caller's folder
  // before the change; the script therefore sees a full path as $0.
  EXPECT_EQ(run("bin/where.sh", std::move(opts)),
            real("work") + "\n" + real("bin/where.sh") + "\n");
}

TEST_F(folder_options, own_folder_runs_the_program_as_dot_slash_name) {
  vopa::process::options opts;
  opts.run_from_own_folder = true;
  EXPECT_EQ(run("bin/where.sh", std::move(opts)), real("bin") + "\n./where.sh\n");
}

TEST_F(folder_options, own_folder_after_the_working_folder) {
  vopa::process::options opts;
  opts.working_folder = real("work");
  opts.run_from_own_folder = true;
  // With both options set the program's own folder wins, yet its relative path is still resolved
  // from the caller's folder.
  EXPECT_EQ(run("bin/where.sh", std::move(opts)), real("bin") + "\n./where.sh\n");
}

TEST_F(folder_options, a_bare_name_is_still_looked_for_on_the_path) {
  vopa::process::options opts;
  opts.working_folder = real("work");
  // A name without a slash must not be turned into a path below the caller's folder, where no pwd
  // exists.
  EXPECT_EQ(run("pwd", std::move(opts)), real("work") + "\n");
}

TEST_F(folder_options, a_missing_working_folder_ends_the_child_silently) {
  vopa::process::options opts;
  opts.working_folder = m_root.file("missing");
  vopa::process p("/bin/echo", {"never"}, std::move(opts));
  // The program must not run in the caller's folder instead, or "never" would be printed.
  EXPECT_EQ(read_all(p), "");
  EXPECT_TRUE(eventually([&] { return p.done(); }));
}

// Collects one stream; tells the test when the job is done with it.
class collecting_sink : public vopa::process_output_sink {
 public:
  // Outlives the sink, which belongs to the job and is deleted by it, so the test can look at the
  // findings afterwards.
  struct result {
    std::mutex mutex;
    std::string data;
    pid_t pid = 0;
    // Set when data arrives while pid is still 0, that is, before started() was called.
    bool data_before_start = false;
    // Fulfilled by the sink's destructor. A promise can be set only once, so each sink needs a
    // result of its own.
    std::promise<void> deleted;
  };
  explicit collecting_sink(result& r) : m_result(r) {}
  ~collecting_sink() override { m_result.deleted.set_value(); }
  void started(pid_t pid) override {
    std::lock_guard<std::mutex> hold(m_result.mutex);
    m_result.pid = pid;
  }
  void received(const char* data, unsigned long length) override {
    std::lock_guard<std::mutex> hold(m_result.mutex);
    if (m_result.pid == 0) m_result.data_before_start = true;
    m_result.data.append(data, length);
  }

 private:
  result& m_result;
};

// Call it once per result, since get_future throws the second time. A sink that is never deleted
// gives false after ten seconds instead of a hang.
bool finished(collecting_sink::result& r) {
  return r.deleted.get_future().wait_for(10s) == std::future_status::ready;
}

// More than a pipe's buffer on standard error, then on standard output,
// then on standard error again: each stream has to be drained while the
// other one fills.
constexpr const char* both_streams_script =
    "head -c 300000 /dev/zero | tr '\\0' e >&2;"
    "head -c 300000 /dev/zero | tr '\\0' o;"
    "head -c 300000 /dev/zero | tr '\\0' e >&2";

// True sends standard output to a sink, false lets the caller read it; standard error goes to a
// sink both times.
class large_output : public testing::TestWithParam<bool> {};

TEST_P(large_output, both_streams_at_once_do_not_deadlock) {
  const bool output_to_sink = GetParam();
  // Two workers, so that the jobs of both streams can run side by side.
  vopa_test::test_workers workers(2);
  collecting_sink::result out_result, err_result;

  vopa::process::options opts;
  opts.error_sink = std::make_unique<collecting_sink>(err_result);
  opts.error_executor = workers.executor();
  if (output_to_sink) {
    opts.output_sink = std::make_unique<collecting_sink>(out_result);
    opts.output_executor = workers.executor();
  }
  vopa::process p("/bin/sh", {"-c", both_streams_script}, std::move(opts));

  std::string out;
  if (output_to_sink) {
    // Output that goes to a sink is not the caller's to read, so the call fails.
    EXPECT_EQ(what_of([&] { p.read(nullptr, nullptr, 1); }), ":Error in 'read'");
    ASSERT_TRUE(finished(out_result));
    out = out_result.data;
    EXPECT_FALSE(out_result.data_before_start);
  } else {
    out = read_all(p);
  }
  ASSERT_TRUE(finished(err_result));
  // Read only now: until its sink is gone, the error stream's job may still
  // be writing the result.
  if (output_to_sink) EXPECT_EQ(out_result.pid, err_result.pid);

  EXPECT_EQ(out, std::string(300000, 'o'));
  // Two rounds of 300000 on standard error, before and after the 300000 on standard output.
  EXPECT_EQ(err_result.data, std::string(600000, 'e'));
  EXPECT_GT(err_result.pid, 0);
  EXPECT_FALSE(err_result.data_before_start);
  EXPECT_TRUE(eventually([&] { return p.done(); }));
}

INSTANTIATE_TEST_SUITE_P(read_by, large_output, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("sink") : std::string("caller");
                         });

TEST(process, a_sink_without_its_executor_is_refused_before_anything_starts) {
  const int descriptors = open_descriptor_count();
  // Each round gives one stream a sink and leaves that stream's executor unset.
  for (bool error_stream : {false, true}) {
    collecting_sink::result result;
    vopa::process::options opts;
    (error_stream ? opts.error_sink : opts.output_sink) = std::make_unique<collecting_sink>(result);
    EXPECT_EQ(what_of([&] { vopa::process("/bin/echo", {}, std::move(opts)); }),
              ":Error in 'init_'");
  }
  EXPECT_TRUE(children_of_this_process().empty());
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// Throws without running or deleting the job, which leaves the clean-up to the code that offered
// it.
void refuse(void*, vopa_api_run_fn, vopa_api_del_fn, void*) {
  throw vopa::exception("refused");
}

TEST(process, an_executor_that_refuses_the_reader_leaves_nothing_behind) {
  const int descriptors = open_descriptor_count();
  collecting_sink::result result;
  vopa::process::options opts;
  opts.output_sink = std::make_unique<collecting_sink>(result);
  opts.output_executor = vopa::executor{&refuse, nullptr};
  // The executor's own exception has to come through unchanged. With a ten-second sleep, a child
  // that was started and not killed would still be found below.
  EXPECT_EQ(what_of([&] { vopa::process("/bin/sleep", {"10"}, std::move(opts)); }), "refused");
  EXPECT_TRUE(finished(result));  // the sink went with the unrun job
  // Still 0 because started() was never called on the sink.
  EXPECT_EQ(result.pid, 0);
  EXPECT_EQ(describe(children_of_this_process()), "");
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

}  // namespace
