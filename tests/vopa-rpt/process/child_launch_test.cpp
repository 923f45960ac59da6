// What a started program finds when it begins, whichever way it was
// started: only descriptors 0 to 2, standard input at /dev/null, no signal
// blocked or ignored, a process group (or a session) of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "process/process.h"
#include "process_test_support.h"
#include "support/test_files.h"

namespace {

using namespace process_test;

constexpr long wait_seconds = 5;

struct start_way {
  const char* name;
  void (*start)(const std::string& program, const std::vector<std::string>& args);
  bool own_session;
};

const start_way start_ways[] = {
    {"system_immediate",
     [](const std::string& program, const std::vector<std::string>& args) {
       vopa::process::system_immediate(program, args, nullptr, wait_seconds);
     },
     false},
    {"system",
     [](const std::string& program, const std::vector<std::string>& args) {
       vopa::process::system(program, args, wait_seconds);
     },
     false},
    {"system_detached",
     [](const std::string& program, const std::vector<std::string>& args) {
       vopa::process::system(program, args, -1);
     },
     true},
};

void PrintTo(const start_way& way, std::ostream* out) { *out << way.name; }

// Each probe leaves its finding in a file, since a program started by
// system writes to the test's own output, and a detached one ends on its own
// time.
class child_state : public testing::TestWithParam<start_way> {
 protected:
  // Runs a shell command whose output is renamed into place when complete.
  std::string probe(const std::string& command) {
    const std::string result = m_folder.file("result");
    GetParam().start("/bin/sh", {"-c", command + " > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", result});
    return wait_for(result, "");
  }

  // The program's own /proc/self/status, copied without a shell in between
  // (a shell may clear its signal mask when it starts).
  std::string own_status() {
    const std::string result = m_folder.file("status");
    GetParam().start("/bin/cp", {"/proc/self/status", result});
    return wait_for(result, "nonvoluntary_ctxt_switches:");
  }

  // The content of a file once it holds marker and ends a line.
  std::string wait_for(const std::string& file, const std::string& marker) {
    std::string text;
    EXPECT_TRUE(eventually([&] {
      text = qor_test::read_file(file);
      return !text.empty() && text.back() == '\n' && text.find(marker) != std::string::npos;
    }));
    return text;
  }

  qor_test::temp_folder m_folder;
};

// The lines of a status file that begin with one of the prefixes.
std::string lines_starting(const std::string& text, std::initializer_list<const char*> prefixes) {
  std::istringstream lines(text);
  std::string line, found;
  while (std::getline(lines, line))
    for (const char* prefix : prefixes)
      if (line.rfind(prefix, 0) == 0) found += line + "\n";
  return found;
}

TEST_P(child_state, sees_only_the_standard_descriptors) {
  // Descriptors of the test that are not close-on-exec, some far up.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(socket, 0);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, 200), 200);
  ASSERT_EQ(::dup2(socket, 1000), 1000);

  const auto table = parse_descriptor_listing(probe("ls -l /proc/self/fd"));
  ASSERT_EQ(table.count(0), 1u);
  EXPECT_EQ(table.at(0), "/dev/null");
  EXPECT_EQ(table.count(1), 1u);  // the result file
  for (const auto& [fd, target] : table) {
    if (fd <= 2) continue;
    // ls's own look at the folder it lists.
    EXPECT_TRUE(target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                target.compare(target.size() - 3, 3, "/fd") == 0)
        << fd << " -> " << target;
  }

  for (int fd : {socket, file, 200, 1000}) ::close(fd);
}

TEST_P(child_state, starts_with_no_signal_blocked_or_ignored) {
  // The thread that starts the program blocks and ignores some, as the
  // runtime's threads do; the runtime itself ignores SIGPIPE.
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  for (int s : {SIGHUP, SIGTERM, SIGUSR1, SIGCHLD}) sigaddset(&blocked, s);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  struct sigaction ignore = {}, previous_int = {}, previous_usr2 = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous_int);
  ::sigaction(SIGUSR2, &ignore, &previous_usr2);

  const std::string found = lines_starting(own_status(), {"SigBlk:", "SigIgn:"});

  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  EXPECT_EQ(found, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_P(child_state, runs_in_a_group_of_its_own) {
  const proc_stat program = parse_stat(probe("cat /proc/self/stat"));
  EXPECT_NE(program.group, ::getpgrp());
  if (GetParam().own_session)
    EXPECT_NE(program.session, ::getsid(0));
  else
    EXPECT_EQ(program.session, ::getsid(0));
}

INSTANTIATE_TEST_SUITE_P(started_by, child_state, testing::ValuesIn(start_ways),
                         [](const testing::TestParamInfo<start_way>& info) {
                           return std::string(info.param.name);
                         });

// Closes descriptors 0 to 2 of the test for a while and brings them back,
// whatever way the scope ends.
class standard_descriptors_closed {
 public:
  standard_descriptors_closed() {
    for (int fd = 0; fd < 3; ++fd) m_saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
  }
  ~standard_descriptors_closed() {
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(m_saved[fd], fd);
      ::close(m_saved[fd]);
    }
  }

 private:
  int m_saved[3];
};

// With descriptors 0 to 2 closed in the test, the new pipe and /dev/null
// come out at those numbers; they must still end up in the right places and
// not overwrite each other.
TEST(child_launch, standard_descriptors_closed_in_the_caller) {
  qor_test::temp_folder folder;
  const std::string result = folder.file("result");
  long long status = 1000;
  std::string links;
  long long system_status = 1000;
  {
    standard_descriptors_closed closed;
    links = vopa::process::system_immediate(
        "/usr/bin/readlink", {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}, &status,
        wait_seconds);
    system_status = vopa::process::system(
        "/bin/sh", {"-c", "readlink /proc/self/fd/0 > \"$0\"", result}, wait_seconds);
  }
  // Standard error was closed in the caller, so it is closed in the child.
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links.substr(0, links.find("pipe:")), "/dev/null\n") << links;
  EXPECT_EQ(links.back(), '\n');
  EXPECT_EQ(system_status, 0);
  EXPECT_EQ(qor_test::read_file(result), "/dev/null\n");
}

}  // namespace
