#pragma once

#include <map>

#include "platform/proc_stat.h"

namespace vopa {

// One processor's accumulated ticks per state, unsigned as the kernel keeps
// them.
struct cpu_load_ticks {
  unsigned long long user = 0;
  unsigned long long system = 0;  // interrupt handling included
  unsigned long long nice = 0;
  unsigned long long idle = 0;  // waiting for I/O included
  long long further = -1;       // a counter this platform leaves unset
};

// The previous processor sample of one caller. The caller holds it through a
// pointer that starts null and frees it with max_cpu_load_clear.
struct max_cpu_load_ctx {
  std::map<int, cpu_load_ticks> processors;
};

// The processor load in percent since the previous call with the same
// context, averaged over the processors and rounded, 0 to 100. The first
// call (ctx null) makes the context and returns 0; so does any call when
// the processors cannot be read, which keeps the stored sample.
int current_cpu_load(max_cpu_load_ctx*& ctx);

// current_cpu_load with the given sample in place of the kernel's.
int current_cpu_load(max_cpu_load_ctx*& ctx, const std::map<int, platform::cpu_times>& sample);

// Frees the context and sets the pointer to null.
void max_cpu_load_clear(max_cpu_load_ctx*& ctx);

}  // namespace vopa
