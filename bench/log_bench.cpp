// The cost of errlog::log on the calling thread for a typical 80-byte line,
// against the least a queued logger can do: copy the line into a deque under
// a mutex. The writer hands every line to a sink that discards it, so only
// queueing is measured; every 4096 lines the benchmark waits (untimed) until
// the writer has caught up, so the queue stays short, and the baseline
// clears its deque as often.
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>
#include <string>

#include "log/errlog.h"
#include "ratio_reporter.h"

namespace {

// 80 bytes with the area name and ": " in front.
const std::string text = "connected to relay 203.0.113.17:443 via https tunnel, session 1-284-561";
constexpr int catch_up_every = 4096;

void discard(const char*, unsigned long) {}

void BM_ErrlogLog(benchmark::State& state) {
  vopa::errlog::set_logline_callback_all(discard);
  vopa::errlog log("session");
  int queued = 0;
  for (auto _ : state) {
    log.log(0, text);
    if (++queued % catch_up_every == 0) {
      state.PauseTiming();
      vopa::errlog::wait_for_flush();
      state.ResumeTiming();
    }
  }
  vopa::errlog::wait_for_flush();
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size() + 9));
}
BENCHMARK(BM_ErrlogLog);

void BM_BaselineDequeUnderMutex(benchmark::State& state) {
  std::mutex mutex;
  std::deque<std::string> queue;
  const std::string line = "session: " + text;
  int queued = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(line);
    }
    if (++queued % catch_up_every == 0) {
      state.PauseTiming();
      queue.clear();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(line.size()));
}
BENCHMARK(BM_BaselineDequeUnderMutex);

}  // namespace

int main(int argc, char** argv) {
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"errlog::log", "BM_ErrlogLog", "BM_BaselineDequeUnderMutex"}});
  benchmark::Shutdown();
  return 0;
}
