// The two one-call ways of running a program: collect its whole output, or
// wait for its exit code (or start it detached).
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <thread>

#include "base/exception.h"
#include "runtime/time_base.h"
#include "process/child_launch.h"
#include "process/child_reaping.h"
#include "files/owned_descriptor.h"
#include "process/process.h"
#include "process/standard_input.h"

namespace vopa {
namespace {

constexpr auto exit_poll_step = std::chrono::milliseconds(100);
constexpr long long detached = -1;

// When a run that started now has to end; a limit too large to count in
// milliseconds never ends it.
long long deadline_after(long long seconds) {
  const long long now = relative_time();
  if (seconds > (LLONG_MAX - now) / 1000) return LLONG_MAX;
  return now + seconds * 1000;
}

}  // namespace

std::string process::system_immediate(const std::string& program,
                                      const std::vector<std::string>& args, long long* exit_code,
                                      long timeout) {
  process child(program, args);
  std::string output;
  while (child.read(string_reader, &output, timeout)) {
  }
  // A program may close its output before it ends; its status is only known
  // once it has.
  const bool ended = child.wait_for_end(timeout);
  if (exit_code) *exit_code = ended ? child.m_status : -1;
  return output;
}

long long process::system(const std::string& program, const std::vector<std::string>& args,
                          long long timeout) {
  child_plan plan = make_child_plan(program, args);
  plan.group = timeout == detached ? child_plan::grouping::detached : child_plan::grouping::own_group;
  owned_descriptor input(open_null_input());
  if (input.get() < 0) throw exception::function("system");
  plan.standard[0] = input.get();

  const long long deadline = deadline_after(timeout);
  const pid_t pid = start_child(plan);
  if (pid < 0) throw exception::function("system");
  input.reset();

  int status = 0;
  if (timeout == detached) {
    wait_for_child(pid, &status, 0);  // the intermediate child, which ends at once
    return 0;
  }

  for (;;) {
    const pid_t result = wait_for_child(pid, &status, WNOHANG);
    if (result < 0) throw exception::function("system");
    if (result == pid) return exit_status(status);
    if (relative_time() >= deadline) {
      kill_and_reap(pid);
      throw exception::function("system");
    }
    std::this_thread::sleep_for(exit_poll_step);
  }
}

}  // namespace vopa
