#include "os/cpu_load.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vopa {

namespace {

cpu_load_ticks as_ticks(const platform::cpu_times& times) {
  cpu_load_ticks ticks;
  ticks.user = times.user;
  ticks.system = times.system + times.irq + times.softirq;
  ticks.nice = times.nice;
  ticks.idle = times.idle + times.iowait;
  return ticks;
}

// Counters only grow; one that went back (a processor taken offline and
// back) counts as no growth rather than as a huge one.
unsigned long long growth(unsigned long long now, unsigned long long before) {
  return now > before ? now - before : 0;
}

// Busy share of one processor between two samples, in percent. The growths
// are added as doubles: each fits 64 bits, their sum may not.
double load_percent(const cpu_load_ticks& now, const cpu_load_ticks& before) {
  const double busy = static_cast<double>(growth(now.user, before.user)) +
                      static_cast<double>(growth(now.system, before.system));
  const double all = busy + static_cast<double>(growth(now.idle, before.idle));
  return all == 0 ? 0.0 : busy * 100.0 / all;
}

}  // namespace

int current_cpu_load(max_cpu_load_ctx*& ctx, const std::map<int, platform::cpu_times>& sample) {
  std::map<int, cpu_load_ticks> processors;
  for (const auto& [number, times] : sample) processors[number] = as_ticks(times);

  if (!ctx) {
    ctx = new max_cpu_load_ctx{std::move(processors)};
    return 0;
  }
  if (processors.empty()) return 0;

  double sum = 0;
  for (const auto& [number, now] : processors) {
    const auto stored = ctx->processors.find(number);
    sum += load_percent(now, stored == ctx->processors.end() ? cpu_load_ticks{} : stored->second);
  }
  ctx->processors = std::move(processors);
  const long average = std::lround(sum / static_cast<double>(ctx->processors.size()));
  return static_cast<int>(std::clamp(average, 0L, 100L));
}

int current_cpu_load(max_cpu_load_ctx*& ctx) {
  const std::optional<std::map<int, platform::cpu_times>> sample = platform::read_proc_stat();
  if (sample) return current_cpu_load(ctx, *sample);
  if (!ctx) ctx = new max_cpu_load_ctx;
  return 0;
}

void max_cpu_load_clear(max_cpu_load_ctx*& ctx) {
  delete ctx;
  ctx = nullptr;
}

}  // namespace vopa
