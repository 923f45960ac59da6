/*
 * Runs a child whose output arrives through a pipe, and keeps track of it until it is reaped. The
 * constructor prepares the plan, the null input and the pipes before the fork, then either keeps
 * the output's read end for read() or gives it to a reader job. After that m_pid decides what may
 * be done: done(), kill() and wait_for_end() set it to -1 once the child is reaped, so that a
 * number the system may have reused is not signalled or waited for.
 */
#include "process/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/exception.h"
#include "runtime/time_base.h"
#include "files/paths.h"
#include "runtime/post_job.h"
#include "runtime/wait_for_event.h"
#include "process/child_launch.h"
#include "process/child_reaping.h"
#include "process/output_reader_job.h"
#include "files/owned_descriptor.h"
#include "process/standard_input.h"

namespace vopa {
namespace {

constexpr auto end_poll_step = std::chrono::milliseconds(10);

// A pipe from the child to this process, both ends close-on-exec and above
// descriptor 2.
struct child_pipe {
  owned_descriptor read_end;
  owned_descriptor write_end;

  // Both ends get an owner before either is checked, so when one cannot be moved the throw still
  // closes the other.
  child_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw exception::system_error("init_", "pipe");
    read_end.reset(above_standard_descriptors(ends[0]));
    write_end.reset(above_standard_descriptors(ends[1]));
    if (read_end.get() < 0 || write_end.get() < 0) throw exception::system_error("init_", "pipe");
  }
};

child_plan plan_for(const std::string& program, const std::vector<std::string>& args,
                    const process::options& opts) {
  std::string path = program;
  std::vector<std::string> folders;
  if (opts.working_folder) {
    // A bare name stays a bare name, to be looked for on PATH.
    if (path.find('/') != std::string::npos) path = expand_filename(path);
    folders.push_back(*opts.working_folder);
  }
  // With "bin/tool" started from /home/u and working folder /srv, path is "/home/u/bin/tool" by
  // now; the child changes to /srv, then to /home/u/bin, and runs "./tool".
  if (opts.run_from_own_folder) {
    folders.push_back(dirname(path));
    path = "./" + basename(path);
  }

  child_plan plan = make_child_plan(path, args);
  plan.folders = std::move(folders);
  // The set iterates in ascending order, which gives the plan the sorted list it requires.
  for (int fd : opts.keep_open)
    if (fd > 2) plan.keep_open.push_back(fd);  // 0 to 2 are taken by the standard streams
  return plan;
}

// Hands a pipe's read end and its sink to a reader job on the executor.
void hand_to_sink(owned_descriptor& read_end, pid_t pid, std::unique_ptr<process_output_sink> sink,
                  const executor& ex) {
  auto job = std::make_unique<output_reader_job>(read_end.get(), pid, std::move(sink));
  // Released only once the job exists: if creating it throws, read_end still closes the
  // descriptor; from here on the job does.
  read_end.release();
  post_job(ex, std::move(job));
}

}  // namespace

process::process(const std::string& program, const std::vector<std::string>& args)
    : process(program, args, options{}) {}

process::process(const std::string& program, const std::vector<std::string>& args, options opts) {
  if ((opts.output_sink && opts.output_executor.empty()) ||
      (opts.error_sink && opts.error_executor.empty()))
    throw exception::function("init_");

  child_plan plan = plan_for(program, args, opts);
  owned_descriptor input(open_null_input());
  if (input.get() < 0) throw exception::system_error("init_", "open");
  child_pipe output;
  // Without an error sink there is no second pipe, and standard[2] stays -1, which keeps the
  // caller's standard error.
  std::optional<child_pipe> errors;
  if (opts.error_sink) errors.emplace();

  plan.standard[0] = input.get();
  plan.standard[1] = output.write_end.get();
  if (errors) plan.standard[2] = errors->write_end.get();

  const pid_t pid = start_child(plan);
  if (pid < 0) throw exception::system_error("init_", "fork");

  // Only the child holds the write ends now, so the end of its output shows
  // as soon as it (and what it started) has closed them.
  input.reset();
  output.write_end.reset();
  if (errors) errors->write_end.reset();
  // When a constructor throws, the object's destructor does not run, so a child that is already
  // started has to be ended here.
  try {
    if (opts.output_sink)
      hand_to_sink(output.read_end, pid, std::move(opts.output_sink), opts.output_executor);
    if (errors) hand_to_sink(errors->read_end, pid, std::move(opts.error_sink), opts.error_executor);
  } catch (...) {
    kill_and_reap(pid);
    throw;
  }
  // This stores -1 when a sink took the read end, and read() then refuses to run.
  m_output = output.read_end.release();
  m_pid = pid;
}

process::~process() {
  if (m_output >= 0) ::close(m_output);
  try {
    kill(-9);
  } catch (...) {
  }
}

bool process::read(reader_function reader, void* user, long timeout) {
  if (m_output < 0) throw exception::function("read");
  if (timeout > 0) {
    bool readable = false;
    bool error = false;
    // An error without readable data is no timeout: it goes on to ::read, which reports what
    // happened to the pipe.
    wait_for_event(m_output, &readable, nullptr, &error, timeout);
    if (!readable && !error) {
      kill(-9);
      throw exception::function("read");
    }
  }

  ssize_t n;
  do n = ::read(m_output, m_buffer, sizeof m_buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) throw exception::function("read");
  // The end of the output does not reap the child, which may still be running; done() or kill()
  // settles that.
  if (n == 0) return false;
  if (reader) reader(user, m_buffer, static_cast<unsigned long>(n));
  return true;
}

void process::close_output() {
  if (m_output < 0) return;
  ::close(m_output);
  m_output = -1;
}

void process::string_reader(void* string, const char* data, unsigned long length) {
  static_cast<std::string*>(string)->append(data, length);
}

bool process::done() {
  if (m_pid < 0) return true;
  int status = 0;
  const pid_t result = wait_for_child(m_pid, &status, WNOHANG);
  if (result < 0) throw exception::function("done");
  if (result == 0) return false;
  m_status = exit_status(status);
  m_pid = -1;
  return true;
}

// The given status is recorded even if the child had just ended by itself, and its real exit code
// is lost. After an earlier reaping nothing changes, so the first status stands.
void process::kill(long long status) {
  if (m_pid < 0) return;
  kill_and_reap(m_pid);
  m_pid = -1;
  m_status = status;
}

bool process::wait_for_end(long timeout) {
  if (m_pid < 0) return true;
  if (timeout <= 0) {
    int status = 0;
    if (wait_for_child(m_pid, &status, 0) != m_pid) throw exception::function("done");
    m_status = exit_status(status);
    m_pid = -1;
    return true;
  }
  const long long deadline = relative_time() + to_timer_t(timeout);
  while (!done()) {
    // Checked after done(), so a child that has ended by the deadline still counts as ended. On
    // false it stays unreaped, and the destructor can still kill it.
    if (relative_time() >= deadline) return false;
    std::this_thread::sleep_for(end_poll_step);
  }
  return true;
}

}  // namespace vopa
