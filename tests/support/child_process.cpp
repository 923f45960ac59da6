#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/exception.h"

extern char** environ;

namespace qor_test {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto poll_step = std::chrono::milliseconds(2);

// Closes the spawn attributes whatever way the start ends.
struct spawn_setup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  spawn_setup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~spawn_setup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

vopa::exception start_failure(const std::string& program, int error) {
  vopa::exception e = vopa::exception::function("child_process");
  e.stream() << ": cannot start " << program << ": " << vopa::safe_strerror(error);
  return e;
}

// The time until deadline; zero once it has passed.
std::chrono::milliseconds time_left(clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// Closes a descriptor at the end of a scope.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

child_process::child_process(const std::vector<std::string>& argv, int output_fd, int error_fd,
                             const std::string& working_folder, int input_fd) {
  if (argv.empty()) throw vopa::exception::function("child_process");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  spawn_setup setup;
  if (input_fd >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, input_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, error_fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (!working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder.c_str());

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const int error =
      posix_spawn(&m_pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (error != 0) {
    m_pid = -1;
    throw start_failure(argv[0], error);
  }
}

child_process::~child_process() { stop(std::chrono::seconds(1)); }

bool child_process::running() {
  if (m_pid < 0 || m_exited) return false;
  // WNOWAIT leaves the child a zombie: its id stays reserved until stop()
  // reaps it, so the group id that stop() signals cannot have been reused.
  siginfo_t info{};
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  if (rc == 0 && info.si_pid == 0) return true;
  m_exited = true;  // exited, or (rc < 0) no longer ours to wait for
  if (rc == 0) {
    m_exit_kind = info.si_code;
    m_exit_value = info.si_status;
  }
  return false;
}

bool child_process::wait_for(std::chrono::milliseconds limit) {
  const auto end = clock::now() + limit;
  while (running()) {
    if (clock::now() >= end) return false;
    std::this_thread::sleep_for(poll_step);
  }
  return true;
}

int child_process::exit_code() const { return m_exit_kind == CLD_EXITED ? m_exit_value : -1; }

std::string child_process::describe_end() const {
  if (!m_exited) return "running";
  if (m_exit_kind == CLD_EXITED) return "exit code " + std::to_string(m_exit_value);
  return "killed by signal " + std::to_string(m_exit_value);
}

void child_process::stop(std::chrono::milliseconds grace) {
  if (m_pid < 0 || m_reaped) return;
  if (running()) {
    ::kill(m_pid, SIGTERM);
    if (!wait_for(grace)) {
      ::kill(-m_pid, SIGKILL);
      while (running()) std::this_thread::sleep_for(poll_step);
    }
  }
  ::kill(-m_pid, SIGKILL);  // helpers the program left behind
  ::waitpid(m_pid, nullptr, 0);
  m_reaped = true;
}

piped_child::piped_child(const std::vector<std::string>& argv, errors error_stream,
                         const std::string& input, stdin_mode mode) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw vopa::exception::system_error("piped_child", "pipe2");
  fd_closer out_read{out[0]}, out_write{out[1]};

  fd_closer quiet{-1};
  int error_fd = STDERR_FILENO;
  if (error_stream == errors::merged) error_fd = out[1];
  if (error_stream == errors::dropped) {
    quiet.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet.fd < 0) throw vopa::exception::system_error("piped_child", "open");
    error_fd = quiet.fd;
  }

  // The input is in the pipe before the child starts, so writing it can
  // neither wait for the child nor meet a child that has already gone. A
  // writable input is a socket pair, so that a later write to a child that
  // has gone fails instead of raising SIGPIPE.
  fd_closer in_read{-1}, in_write{-1};
  if (!input.empty() || mode == stdin_mode::writable) {
    int in[2];
    const int made = mode == stdin_mode::writable
                         ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in)
                         : ::pipe2(in, O_CLOEXEC);
    if (made != 0)
      throw vopa::exception::system_error("piped_child",
                                          mode == stdin_mode::writable ? "socketpair" : "pipe2");
    in_read.fd = in[0];
    in_write.fd = in[1];
    if (mode == stdin_mode::writable) ::shutdown(in[0], SHUT_WR);  // the child only reads
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);  // the write end only: the child reads blocking
    if (!input.empty() &&
        ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      vopa::exception e = vopa::exception::function("piped_child");
      e.stream() << ": input of " << input.size() << " bytes does not fit into a pipe";
      throw e;
    }
  }

  m_child = std::make_unique<child_process>(argv, out[1], error_fd, "", in_read.fd);
  m_read_fd = std::exchange(out_read.fd, -1);
  if (mode == stdin_mode::writable) {
    m_write_fd = std::exchange(in_write.fd, -1);
    ::fcntl(m_write_fd, F_SETFL, 0);  // later writes wait for the child to read
  }
  // out_write closes here, so the end of the output shows once the child
  // (and whatever it started) has closed its copies.
}

piped_child::~piped_child() {
  m_child.reset();  // stopped before its output goes
  if (m_read_fd >= 0) ::close(m_read_fd);
  close_input();
}

bool piped_child::write_input(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (m_write_fd < 0) return false;
    const ssize_t put = ::send(m_write_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += static_cast<std::size_t>(put);
  }
  return true;
}

void piped_child::close_input() {
  if (m_write_fd >= 0) ::close(std::exchange(m_write_fd, -1));
}

bool piped_child::read_more(clock::time_point deadline) {
  while (m_read_fd >= 0) {
    pollfd entry{m_read_fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(time_left(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;  // nothing before the deadline
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = ::read(m_read_fd, buffer, sizeof buffer);
      if (n > 0) {
        m_output.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
    }
    // The end of the output, or a pipe that can no longer be read.
    ::close(std::exchange(m_read_fd, -1));
  }
  return false;
}

std::optional<std::string> piped_child::read_line(std::chrono::milliseconds limit) {
  const auto deadline = clock::now() + limit;
  std::size_t end;
  while ((end = m_output.find('\n', m_taken)) == std::string::npos)
    if (!read_more(deadline)) return std::nullopt;
  std::string line = m_output.substr(m_taken, end - m_taken);
  m_taken = end + 1;
  return line;
}

bool piped_child::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = clock::now() + limit;
  for (;;) {
    const std::optional<std::string> line = read_line(time_left(deadline));
    if (!line) return false;
    if (line->find(text) != std::string::npos) return true;
  }
}

std::string piped_child::finish(std::chrono::milliseconds limit) {
  const auto deadline = clock::now() + limit;
  while (read_more(deadline)) {
  }
  if (m_read_fd < 0) {
    // The output ended, so the program is at its end or about to be.
    m_child->wait_for(time_left(deadline));
  }
  m_child->stop(std::chrono::milliseconds(0));
  return m_output;
}

program_result run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw vopa::exception::system_error("run_program", "pipe2");
  fd_closer out_read{out[0]}, out_write{out[1]};
  if (::pipe2(err, O_CLOEXEC) != 0) throw vopa::exception::system_error("run_program", "pipe2");
  fd_closer err_read{err[0]}, err_write{err[1]};

  child_process child(argv, out[1], err[1]);
  ::close(std::exchange(out_write.fd, -1));  // so that the reads see the end
  ::close(std::exchange(err_write.fd, -1));

  program_result result;
  std::string* sinks[] = {&result.output, &result.errors};
  pollfd streams[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto end = clock::now() + limit;
  bool timed_out = false;
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const std::chrono::milliseconds left = time_left(end);
    if (left.count() == 0) {
      timed_out = true;
      break;
    }
    // After EINTR the revents are not filled in, so nothing may be read.
    const int ready = ::poll(streams, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0)
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        streams[i].fd = -1;  // end of stream; closed by its fd_closer
    }
  }
  if (timed_out) {
    child.stop(std::chrono::milliseconds(0));
    return result;
  }
  // Both streams ended, so the program is at its end or about to be.
  result.finished = child.wait_for(time_left(end));
  child.stop(std::chrono::milliseconds(0));
  result.exit_code = child.exit_code();
  return result;
}

}  // namespace qor_test
