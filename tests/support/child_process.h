#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor_test {

// A program of this machine run as a child of the test: started from an
// argument vector (no shell; argv[0] is the program's full path), in a
// process group of its own, with standard input from /dev/null unless it is
// given one, no descriptors of the test beyond those it is given, and no
// signals blocked or ignored (the runtime of a test program blocks some for
// its own threads).
//
// The destructor stops a child that still runs, as stop() does with a grace
// of one second, so no child outlives its test.
class child_process {
 public:
  // Starts the program with standard output going to output_fd and standard
  // error to error_fd (the same descriptor may be given twice; the caller
  // keeps ownership). working_folder: the child's current folder, or empty
  // to keep the test's. input_fd: the child's standard input, or -1 for
  // /dev/null. Throws vopa::exception when it cannot be started.
  child_process(const std::vector<std::string>& argv, int output_fd, int error_fd,
                const std::string& working_folder = "", int input_fd = -1);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return m_pid; }

  // True until the child has exited; never waits.
  bool running();
  // Waits up to limit for the child to exit; true when it has.
  bool wait_for(std::chrono::milliseconds limit);
  // Exit code once the child has exited normally, -1 while it runs or when a
  // signal ended it.
  int exit_code() const;
  // "exit code N", "killed by signal N" or "running".
  std::string describe_end() const;

  // Sends SIGTERM, waits up to grace for the exit, then sends SIGKILL to the
  // whole process group and reaps the child. Afterwards SIGKILL goes to the
  // group in any case, so helpers that the program started and left behind
  // end with it. Does nothing once the child is stopped.
  void stop(std::chrono::milliseconds grace);

 private:
  pid_t m_pid = -1;
  bool m_exited = false;
  bool m_reaped = false;
  int m_exit_kind = 0;   // CLD_EXITED, CLD_KILLED or CLD_DUMPED
  int m_exit_value = 0;  // exit code or signal
};

// A child_process whose standard output comes back to the test through a
// pipe, for programs that run alongside the test: a server that reports its
// port or its readiness on a line, a client whose answer is checked once it
// has ended. The destructor stops the child as child_process does.
class piped_child {
 public:
  // Where the child's standard error goes: to the test's own, into the pipe
  // with the output, or to /dev/null.
  enum class errors { shown, merged, dropped };
  // Whether the child's standard input ends after `input` or stays open for
  // write_input() until close_input() (or the child's end).
  enum class stdin_mode { fixed, writable };

  // Starts the program with input as its whole standard input, or as the
  // first bytes of a writable one. Throws vopa::exception when it cannot be
  // started, or when input is larger than a pipe's buffer (64 KiB) holds.
  explicit piped_child(const std::vector<std::string>& argv, errors error_stream = errors::shown,
                       const std::string& input = "", stdin_mode mode = stdin_mode::fixed);
  ~piped_child();
  piped_child(const piped_child&) = delete;
  piped_child& operator=(const piped_child&) = delete;

  child_process& process() { return *m_child; }
  const child_process& process() const { return *m_child; }

  // The next line of output without its '\n'; none once the output has
  // ended, or when no whole line came within limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Reads lines until one holds text; false when the output ended or limit
  // passed first.
  bool wait_for_line(const std::string& text, std::chrono::milliseconds limit);
  // Reads the output to its end and waits for the program to exit; a
  // program still running at limit is stopped. Returns the whole output from
  // the start, the lines read_line took included.
  std::string finish(std::chrono::milliseconds limit);

  // With a writable standard input: writes all of `bytes`; false when the
  // child no longer reads it or it has been closed. Never raises SIGPIPE.
  bool write_input(const std::string& bytes);
  // Ends the child's standard input.
  void close_input();

 private:
  // Reads what comes next into m_output; false at the end of the output or
  // when nothing came before the deadline.
  bool read_more(std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<child_process> m_child;
  int m_read_fd = -1;       // closed at the end of the output
  int m_write_fd = -1;      // the writable standard input
  std::string m_output;     // everything read so far
  std::size_t m_taken = 0;  // how much of it read_line has handed out
};

// What run_program saw.
struct program_result {
  // False when the program had to be killed because it outran its limit.
  bool finished = false;
  int exit_code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs a program to its end and collects both of its output streams. A
// program still running after limit is killed (finished stays false).
// Throws vopa::exception when it cannot be started.
program_result run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace qor_test
