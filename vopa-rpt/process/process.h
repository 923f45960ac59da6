#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/executor.h"
#include "process/output_sink.h"

namespace vopa {

// Another program started from an argument vector (never through a shell),
// whose standard output the caller reads through a pipe.
//
// The child starts with standard input from /dev/null, its standard output in
// the pipe, the caller's standard error (or a second pipe), no other
// descriptors of the caller, no signal blocked and every signal at its default
// disposition, leading a process group of its own. The object owns the child
// until done() has reaped it or kill() has killed it; destroying the object
// kills a child that still runs. One thread at a time may use an object.
class process {
 public:
  // All off by default.
  struct options {
    // Change to the program's folder and run it as "./" and its base name.
    bool run_from_own_folder = false;
    // Change to this folder first; a program path (one that holds a "/") is
    // made absolute before, so that it still names the same file.
    std::optional<std::string> working_folder;
    // Descriptors above 2 passed on to the program.
    std::set<int> keep_open;
    // When a sink is given, its stream is read by a job on its executor
    // instead of by read(); the sink is deleted after the end of the stream.
    std::unique_ptr<process_output_sink> output_sink;
    executor output_executor{};
    std::unique_ptr<process_output_sink> error_sink;
    executor error_executor{};
  };

  using reader_function = void (*)(void* user, const char* data, unsigned long length);

  // Starts the program (a bare name is looked for on PATH) with the
  // arguments. Throws vopa::exception: "init_" for a sink without its
  // executor, the system error "init_"/"pipe" or "init_"/"fork" when the
  // child cannot be created. A program that cannot be executed is no
  // exception here: its child ends at once, with exit code 127, without
  // output.
  process(const std::string& program, const std::vector<std::string>& args);
  process(const std::string& program, const std::vector<std::string>& args, options opts);
  // Closes the output pipe and kills a child that still runs (status -9).
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // Reads the next block of up to 8192 bytes of the standard output and
  // hands it to reader (when given); false at the end of the output. With a
  // positive timeout it first waits up to that many seconds for output; when
  // none comes the child is killed (status -9) and "read" is thrown. A read
  // error, or an output handed to a sink, throws "read".
  bool read(reader_function reader, void* user, long timeout);
  // A reader that appends to the std::string that user points to.
  static void string_reader(void* string, const char* data, unsigned long length);

  // The child's process id; -1 once it is reaped or killed.
  pid_t pid() const { return m_pid; }
  // Closes this end of the child's standard output, for a child whose output
  // nobody reads; the child then gets EPIPE (or SIGPIPE) when it writes
  // there. Later reads throw "read".
  void close_output();

  // True once the child has ended (it is reaped and its status recorded);
  // false while it runs or is stopped. A failing wait throws "done".
  bool done();
  // Kills a child that is still there (with whatever it started), reaps it
  // and records status as its status.
  void kill(long long status);

  // Runs the program and returns all of its standard output; each wait for
  // more output lasts at most timeout seconds (no limit unless positive)
  // and a silent child is killed and "read" thrown. After the end of the
  // output the child gets as long again to end. exit_code, when given,
  // receives its status, or -1 when it has still not ended (then it is
  // killed).
  static std::string system_immediate(const std::string& program,
                                      const std::vector<std::string>& args,
                                      long long* exit_code, long timeout);
  // Runs the program and returns its status, killing it (and what it
  // started) and throwing "system" when it runs longer than timeout seconds.
  // With timeout -1 the program is started detached, in a session of its
  // own and not as a child of this process, and 0 is returned at once. A
  // failed fork throws "system".
  static long long system(const std::string& program, const std::vector<std::string>& args,
                          long long timeout);

 private:
  // Waits for the end of the child for up to timeout seconds (no limit
  // unless positive); true when it has ended.
  bool wait_for_end(long timeout);

  pid_t m_pid = -1;     // -1 once reaped or killed
  int m_output = -1;    // read end of the standard output; -1 when closed or with a sink
  long long m_status = -1;
  char m_buffer[8192];
};

}  // namespace vopa
