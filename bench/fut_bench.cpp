// Set-to-callback latency of vopa::fut: one thread sets a future, another
// learns of it. Two threads play ping-pong through a chain of fresh futures:
// each side subscribes to the next future of the other and answers by
// setting its own, so one iteration is two hand-overs (set, wake, callback).
// The baseline plays the same game with std::promise / std::future
// (set_value on one side, get on the other). A single-thread variant
// measures the bare cost of subscribe + set + callback against
// set_value + get.

#include <benchmark/benchmark.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fut.h"
#include "startup/init.h"
#include "runtime/semaphore.h"
#include "ratio_reporter.h"

namespace {

void bump(void* counter) { ++*static_cast<long*>(counter); }
void ignore(void*, const char*) {}

void BM_FutSetToCallback(benchmark::State& state) {
  long calls = 0;
  for (auto _ : state) {
    vopa::fut<int> f;
    bool failed = false;
    f.add_notify({&calls, &bump, &ignore}, nullptr, nullptr, failed);
    f.set(1);
  }
  if (calls != static_cast<long>(state.iterations())) state.SkipWithError("callbacks missing");
}

void BM_BaselinePromiseSetToGet(benchmark::State& state) {
  long values = 0;
  for (auto _ : state) {
    std::promise<int> p;
    std::future<int> f = p.get_future();
    p.set_value(1);
    values += f.get();
  }
  benchmark::DoNotOptimize(values);
}

// One side of the ping-pong: a semaphore posted by the callback of the
// future it waits for. A future that is already set takes no subscription
// (on_add is not called), so then there is nothing to wait for.
void post(void* sem) { static_cast<vopa::semaphore*>(sem)->post(); }
void mark(void* flag) { *static_cast<bool*>(flag) = true; }

void await(const vopa::fut<int>& f, vopa::semaphore& sem) {
  bool subscribed = false, failed = false;
  f.add_notify({&sem, &post, &ignore}, &mark, &subscribed, failed);
  if (subscribed) sem.wait();
}

void BM_FutPingPong(benchmark::State& state) {
  const long rounds = state.range(0);
  for (auto _ : state) {
    std::vector<vopa::fut<int>> ping(rounds), pong(rounds);
    vopa::semaphore pinged(0, 0);
    std::thread other([&] {
      for (long i = 0; i < rounds; ++i) {
        await(ping[i], pinged);
        pong[i].set(1);
      }
    });
    vopa::semaphore ponged(0, 0);
    for (long i = 0; i < rounds; ++i) {
      ping[i].set(1);
      await(pong[i], ponged);
    }
    other.join();
  }
  state.SetItemsProcessed(state.iterations() * rounds * 2);
}

void BM_BaselinePromisePingPong(benchmark::State& state) {
  const long rounds = state.range(0);
  for (auto _ : state) {
    std::vector<std::promise<int>> ping(rounds), pong(rounds);
    std::vector<std::future<int>> ping_f, pong_f;
    for (long i = 0; i < rounds; ++i) {
      ping_f.push_back(ping[i].get_future());
      pong_f.push_back(pong[i].get_future());
    }
    std::thread other([&] {
      for (long i = 0; i < rounds; ++i) {
        ping_f[i].get();
        pong[i].set_value(1);
      }
    });
    for (long i = 0; i < rounds; ++i) {
      ping[i].set_value(1);
      pong_f[i].get();
    }
    other.join();
  }
  state.SetItemsProcessed(state.iterations() * rounds * 2);
}

BENCHMARK(BM_FutSetToCallback);
BENCHMARK(BM_BaselinePromiseSetToGet);
BENCHMARK(BM_FutPingPong)->Arg(1000)->UseRealTime();
BENCHMARK(BM_BaselinePromisePingPong)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"fut set to callback", "BM_FutSetToCallback", "BM_BaselinePromiseSetToGet"},
      {"fut ping-pong, 1000 rounds", "BM_FutPingPong/1000", "BM_BaselinePromisePingPong/1000"},
  });
  benchmark::Shutdown();
  return 0;
}
