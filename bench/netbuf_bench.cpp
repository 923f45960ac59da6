// netbuf against std::string and std::deque<char> doing the same work:
//  - append_take: a burst of pieces appended to a queue, then taken from its
//    front one by one (what a socket's send queue does); the string keeps a
//    read offset, as a string queue written for speed would;
//  - clone and slice of a large buffer: shared chunks against byte copies,
//    at several sizes to show that netbuf's cost does not grow with them.
// After the runs a table gives netbuf's time as a ratio of the others'
// (below 1 means netbuf is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "ratio_reporter.h"

namespace {

using vopa::netbuf;

// Pieces queued in one burst.
constexpr int burst = 16;

struct netbuf_queue {
  netbuf q;
  void append(const char* p, int n) { q.append(p, n); }
  void take(char* out, int n) { q.take_front(out, n); }
};

// Takes advance a read offset; the bytes before it go once the queue is
// drained, or when an append would otherwise grow the string.
struct string_queue {
  std::string q;
  std::size_t read = 0;
  void append(const char* p, int n) {
    if (read > 0 && q.size() + static_cast<std::size_t>(n) > q.capacity()) {
      q.erase(0, read);
      read = 0;
    }
    q.append(p, static_cast<std::size_t>(n));
  }
  void take(char* out, int n) {
    std::memcpy(out, q.data() + read, static_cast<std::size_t>(n));
    read += static_cast<std::size_t>(n);
    if (read == q.size()) {
      q.clear();
      read = 0;
    }
  }
};

struct deque_queue {
  std::deque<char> q;
  void append(const char* p, int n) { q.insert(q.end(), p, p + n); }
  void take(char* out, int n) {
    std::copy_n(q.begin(), n, out);
    q.erase(q.begin(), q.begin() + n);
  }
};

template <class Queue>
void append_take(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string piece(static_cast<std::size_t>(n), 'p');
  std::vector<char> out(static_cast<std::size_t>(n));
  Queue queue;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) queue.append(piece.data(), n);
    for (int i = 0; i < burst; ++i) queue.take(out.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * burst);
  state.SetBytesProcessed(state.iterations() * burst * n);
}

// A large buffer as a network receiver builds it: appended in 4 KiB pieces.
netbuf large_netbuf(int size) {
  const std::string piece(4096, 'n');
  netbuf b;
  for (int done = 0; done < size; done += 4096) b.append(piece.data(), std::min(4096, size - done));
  return b;
}

// Clones and slices copy views, never bytes: their cost follows the number
// of views (at most 128), shown as a counter.
double views_of(const netbuf& b) {
  double n = 0;
  for (netbuf::iterator it(b); it.valid(); it.next()) ++n;
  return n;
}

void clone_netbuf(benchmark::State& state) {
  const netbuf source = large_netbuf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    netbuf copy(source);
    benchmark::DoNotOptimize(copy.get_ptr());
  }
  state.counters["views"] = views_of(source);
}

void clone_string(benchmark::State& state) {
  const std::string source(static_cast<std::size_t>(state.range(0)), 's');
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}

void clone_deque(benchmark::State& state) {
  const std::deque<char> source(static_cast<std::size_t>(state.range(0)), 'd');
  for (auto _ : state) {
    std::deque<char> copy(source);
    benchmark::DoNotOptimize(&copy);
  }
}

// The middle half of the buffer.
void slice_netbuf(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const netbuf source = large_netbuf(size);
  for (auto _ : state) {
    netbuf slice(source, size / 4, size / 2);
    benchmark::DoNotOptimize(slice.get_ptr());
  }
  state.counters["views"] = views_of(netbuf(source, size / 4, size / 2));
}

void slice_string(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string source(size, 's');
  for (auto _ : state) {
    std::string slice = source.substr(size / 4, size / 2);
    benchmark::DoNotOptimize(slice.data());
  }
}

void slice_deque(benchmark::State& state) {
  const std::ptrdiff_t size = state.range(0);
  const std::deque<char> source(static_cast<std::size_t>(size), 'd');
  for (auto _ : state) {
    std::deque<char> slice(source.begin() + size / 4, source.begin() + size / 4 + size / 2);
    benchmark::DoNotOptimize(&slice);
  }
}


// Names are "<work>/<kind>/<size>": netbuf's time against the others' for
// each work and size. The send-queue work at 64 B and 1 KiB has a goal
// against the string.
void print_ratios(const ratio_reporter& reporter) {
  std::vector<ratio_reporter::comparison> comparisons;
  for (const auto& [name, time] : reporter.times()) {
    const std::size_t first = name.find('/');
    const std::size_t second = name.find('/', first + 1);
    if (name.compare(first + 1, second - first - 1, "netbuf") != 0) continue;
    const std::string work = name.substr(0, first), size = name.substr(second + 1);
    const bool goal = work == "append_take" && (size == "64" || size == "1024");
    for (const char* kind : {"string", "deque"})
      comparisons.push_back({work + "/" + size + " vs " + kind, name,
                             work + "/" + kind + "/" + size, ratio_reporter::by_time,
                             goal && std::string(kind) == "string" ? 1.5 : 0});
  }
  reporter.print(comparisons);
}

// Registers "<work>/<kind>/<size>" for each size.
template <class Fn>
void add(const std::string& work, const char* kind, Fn fn, const std::vector<long>& sizes) {
  for (const long size : sizes)
    benchmark::RegisterBenchmark((work + "/" + kind).c_str(), fn)
        ->Arg(size)
        ->Unit(benchmark::kNanosecond);
}

}  // namespace

int main(int argc, char** argv) {
  // The buffer runs on the implementation that start-up installs.
  static vopa::init runtime(nullptr);

  const std::vector<long> pieces = {64, 1024, 65536};
  add("append_take", "netbuf", append_take<netbuf_queue>, pieces);
  add("append_take", "string", append_take<string_queue>, pieces);
  add("append_take", "deque", append_take<deque_queue>, pieces);
  const std::vector<long> large = {64 << 10, 1 << 20, 16 << 20};
  add("clone", "netbuf", clone_netbuf, large);
  add("clone", "string", clone_string, large);
  add("clone", "deque", clone_deque, large);
  add("slice", "netbuf", slice_netbuf, large);
  add("slice", "string", slice_string, large);
  add("slice", "deque", slice_deque, large);

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
