#pragma once

#include <pthread.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vopa {

// Watchdog records of long-running threads: each thread may note the
// sections it is executing and a deadline by which it promises to make
// progress. Every thread changes only its own record; the records are kept
// under the thread bookkeeping mutex (base/thread.h).

// Sets the calling thread's deadline to relative_time_t() plus seconds.
void prevent_timeout(long seconds);

// Marks the calling thread as inside the named section for this object's
// scope. Sections nest: the constructor pushes the name onto the thread's
// section stack, the destructor pops the top name, and leaving the
// outermost section removes the thread's section record.
//
//   vopa::timeout_section in_loop("rptModule::run");
class timeout_section {
 public:
  explicit timeout_section(std::string name);
  // Swallows every error.
  ~timeout_section();
  timeout_section(const timeout_section&) = delete;
  timeout_section& operator=(const timeout_section&) = delete;
};

// What one thread has recorded.
struct watchdog_record {
  std::optional<long> deadline;       // seconds of relative_time_t(), once set
  std::vector<std::string> sections;  // outermost first
};

// A copy of every thread's record, by POSIX thread handle, for diagnosis.
std::map<pthread_t, watchdog_record> watchdog_records();

}  // namespace vopa
