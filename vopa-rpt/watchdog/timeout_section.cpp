/*
 * Keeps two process-wide maps keyed by thread handle, one of deadlines and one of nested section
 * names, and merges them into a single copy on request. Threads write only under their own handle,
 * yet still lock, because the maps themselves are shared.
 */
#include "watchdog/timeout_section.h"

#include <utility>

#include "runtime/rec_mutex.h"
#include "runtime/thread.h"
#include "runtime/time_base.h"

namespace vopa {

namespace {

// Both maps are guarded by the thread bookkeeping mutex. Never destroyed:
// threads may still leave sections while the process exits.
struct records {
  std::map<pthread_t, long> deadlines;
  std::map<pthread_t, std::vector<std::string>> sections;
};

records& all_records() {
  static records* const r = new records;
  return *r;
}

}  // namespace

void prevent_timeout(long seconds) {
  const long deadline = relative_time_t() + seconds;
  rec_lock hold(thread_bookkeeping_mutex());
  // A later call overwrites the deadline, even with a nearer one. At time 100, 30 seconds give
  // 130.
  all_records().deadlines[pthread_self()] = deadline;
}

timeout_section::timeout_section(std::string name) {
  rec_lock hold(thread_bookkeeping_mutex());
  all_records().sections[pthread_self()].push_back(std::move(name));
}

timeout_section::~timeout_section() {
  // An exception leaving a destructor would normally terminate the process.
  try {
    rec_lock hold(thread_bookkeeping_mutex());
    auto& sections = all_records().sections;
    const auto mine = sections.find(pthread_self());
    if (mine == sections.end()) return;
    if (mine->second.size() <= 1)
      sections.erase(mine);
    else
      mine->second.pop_back();
  } catch (...) {
  }
}

std::map<pthread_t, watchdog_record> watchdog_records() {
  std::map<pthread_t, watchdog_record> copy;
  rec_lock hold(thread_bookkeeping_mutex());
  // Indexing creates the record on first sight, so a thread with sections but no deadline keeps an
  // empty optional.
  for (const auto& [thread, deadline] : all_records().deadlines) copy[thread].deadline = deadline;
  for (const auto& [thread, names] : all_records().sections) copy[thread].sections = names;
  return copy;
}

}  // namespace vopa
