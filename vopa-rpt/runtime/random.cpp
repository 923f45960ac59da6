#include "runtime/random.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <type_traits>

#include "runtime/mt19937.h"
#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"
#include "runtime/thread.h"

namespace vopa {
namespace {

struct shared_generator {
  rec_mutex mutex;
  mt19937 engine;
};

// Made on first use and never destroyed, so a draw during process exit
// still finds it.
shared_generator& generator() {
  static shared_generator* const g = new shared_generator;
  return *g;
}

// The low 32 bits of a thread id, whether the system's id is a number or a
// pointer.
template <class Id>
std::uint32_t low_bits(Id id) {
  if constexpr (std::is_pointer_v<Id>)
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(id));
  else
    return static_cast<std::uint32_t>(id);
}

// time + processor clock + thread id + process id, as unsigned 32-bit sums.
std::uint32_t mixed_seed() {
  return static_cast<std::uint32_t>(std::time(nullptr)) +
         static_cast<std::uint32_t>(std::clock()) +
         low_bits(get_current_thread_id()) +
         static_cast<std::uint32_t>(::getpid());
}

}  // namespace

int rand() {
  if (x_rand) return x_rand();
  shared_generator& g = generator();
  rec_lock lock(g.mutex);
  return static_cast<int>(g.engine.next() >> 1);
}

void init_rand() {
  shared_generator& g = generator();
  rec_lock lock(g.mutex);
  g.engine.seed(mixed_seed());
}

void init_random() {
  std::srand(mixed_seed());
  ::srandom(mixed_seed());
}

}  // namespace vopa
