// Region operations on damage sets of a 1080p screen, against pixman's
// regions on the same inputs in the same binary: collecting many small
// changed rectangles one by one, uniting two such sets, subtracting what was
// sent from what changed, and clipping a set to a window. After the runs a
// line gives each one's time as a ratio of pixman's.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ratio_reporter.h"
#include "region/region.h"

namespace {

using vopa_abi::Rect;

// Changed areas of a busy desktop: many small rectangles (text, cursor,
// widgets) and a few larger ones (a scrolled pane, a video), seeded.
std::vector<Rect> damage(unsigned seed, int small, int large) {
  // A fixed seed makes the draws repeat on every call, and the braces evaluate them left to right,
  // so both libraries get identical rectangles.
  std::mt19937 rng(seed);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Rect> rects;
  // Nothing is clipped to the screen here: a left edge of 1900 with a width of 64 ends at 1964,
  // past 1920.
  for (int i = 0; i < small; ++i) rects.push_back({in(0, 1900), in(0, 1070), in(4, 64), in(8, 24)});
  for (int i = 0; i < large; ++i)
    rects.push_back({in(0, 1500), in(0, 800), in(100, 400), in(100, 280)});
  // Mixes the few large rectangles in among the small ones; otherwise one-by-one collecting would
  // meet them all at the end.
  std::shuffle(rects.begin(), rects.end(), rng);
  return rects;
}

const std::vector<Rect>& changed() {
  // Built on the first call and shared afterwards. 600 + 6 gives the 606 named in the label in
  // main, so change both together.
  static const std::vector<Rect> rects = damage(1, 600, 6);
  return rects;
}
const std::vector<Rect>& sent() {
  // Same counts as changed() but another seed, so the two sets overlap only by chance.
  static const std::vector<Rect> rects = damage(2, 600, 6);
  return rects;
}
// Spans 300 to 1580 across and 200 to 920 down, so clipping has to keep, cut and drop rectangles.
const Rect window{300, 200, 1280, 720};

jorm::Region jorm_of(const std::vector<Rect>& rects) {
  jorm::Region r;
  for (const Rect& rect : rects) r.add_rect(rect);
  return r;
}

class pixman_region {
 public:
  pixman_region() { pixman_region32_init(&m_region); }
  // Delegating first matters: the union reads m_region as a source as well as writing it, so it
  // must already be a valid empty region.
  explicit pixman_region(const std::vector<Rect>& rects) : pixman_region() {
    for (const Rect& r : rects)
      pixman_region32_union_rect(&m_region, &m_region, r.left, r.top, r.width, r.height);
  }
  // Does not delegate, because pixman_region32_init_rect itself initialises the raw struct.
  explicit pixman_region(const Rect& r) {
    pixman_region32_init_rect(&m_region, r.left, r.top, r.width, r.height);
  }
  // The struct can point to a heap array of rectangles; a memberwise copy would have two
  // destructors free the same array.
  pixman_region(const pixman_region&) = delete;
  pixman_region& operator=(const pixman_region&) = delete;
  ~pixman_region() { pixman_region32_fini(&m_region); }
  pixman_region32_t* get() { return &m_region; }

 private:
  pixman_region32_t m_region;
};

void collect_jorm(benchmark::State& state) {
  for (auto _ : state) {
    // Building and destroying the region are both inside the timed loop, as in collect_pixman.
    jorm::Region r = jorm_of(changed());
    // Using the count keeps the compiler from discarding the region as unused work.
    benchmark::DoNotOptimize(r.num_rects());
  }
}
BENCHMARK(collect_jorm);

void collect_pixman(benchmark::State& state) {
  for (auto _ : state) {
    pixman_region r(changed());
    benchmark::DoNotOptimize(pixman_region32_n_rects(r.get()));
  }
}
BENCHMARK(collect_pixman);

void unite_jorm(benchmark::State& state) {
  // The operands are built before the loop, so only the copy and the union are timed.
  const jorm::Region a = jorm_of(changed()), b = jorm_of(sent());
  for (auto _ : state) {
    // add changes its region in place, so each iteration needs a fresh copy of a; the pixman side
    // pays for a copy too.
    jorm::Region r(a);
    r.add(b);
    benchmark::DoNotOptimize(r.num_rects());
  }
}
BENCHMARK(unite_jorm);

void unite_pixman(benchmark::State& state) {
  pixman_region a(changed()), b(sent());
  for (auto _ : state) {
    pixman_region r;
    pixman_region32_copy(r.get(), a.get());
    // The destination is also the first operand, which pixman allows, matching the in-place add.
    pixman_region32_union(r.get(), r.get(), b.get());
    benchmark::DoNotOptimize(pixman_region32_n_rects(r.get()));
  }
}
BENCHMARK(unite_pixman);

void subtract_jorm(benchmark::State& state) {
  const jorm::Region a = jorm_of(changed()), b = jorm_of(sent());
  for (auto _ : state) {
    jorm::Region r(a);
    // The order counts here: what remains is the part of changed() that sent() does not cover.
    r.subtract(b);
    benchmark::DoNotOptimize(r.num_rects());
  }
}
BENCHMARK(subtract_jorm);

void subtract_pixman(benchmark::State& state) {
  pixman_region a(changed()), b(sent());
  for (auto _ : state) {
    pixman_region r;
    pixman_region32_copy(r.get(), a.get());
    // pixman takes the destination, then the region to subtract from, then the one to remove.
    pixman_region32_subtract(r.get(), r.get(), b.get());
    benchmark::DoNotOptimize(pixman_region32_n_rects(r.get()));
  }
}
BENCHMARK(subtract_pixman);

void intersect_jorm(benchmark::State& state) {
  const jorm::Region a = jorm_of(changed()), b = jorm_of(sent());
  for (auto _ : state) {
    jorm::Region r(a);
    r.intersect(b);
    benchmark::DoNotOptimize(r.num_rects());
  }
}
BENCHMARK(intersect_jorm);

void intersect_pixman(benchmark::State& state) {
  pixman_region a(changed()), b(sent());
  for (auto _ : state) {
    pixman_region r;
    pixman_region32_copy(r.get(), a.get());
    pixman_region32_intersect(r.get(), r.get(), b.get());
    benchmark::DoNotOptimize(pixman_region32_n_rects(r.get()));
  }
}
BENCHMARK(intersect_pixman);

void clip_jorm(benchmark::State& state) {
  const jorm::Region a = jorm_of(changed());
  // The window becomes a region of one rectangle, so clipping goes through the same intersect call
  // as two full sets.
  const jorm::Region w(window);
  for (auto _ : state) {
    jorm::Region r(a);
    r.intersect(w);
    benchmark::DoNotOptimize(r.num_rects());
  }
}
BENCHMARK(clip_jorm);

void clip_pixman(benchmark::State& state) {
  pixman_region a(changed()), w(window);
  for (auto _ : state) {
    pixman_region r;
    pixman_region32_copy(r.get(), a.get());
    pixman_region32_intersect(r.get(), r.get(), w.get());
    benchmark::DoNotOptimize(pixman_region32_n_rects(r.get()));
  }
}
BENCHMARK(clip_pixman);

}  // namespace

int main(int argc, char** argv) {
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rows find their runs by registered benchmark name, ours first and pixman's second, so renaming
  // a function above means changing its string here.
  reporter.print({
      {"collect 606 damage rectangles", "collect_jorm", "collect_pixman", ratio_reporter::by_time, 1.5},
      {"unite two damage sets", "unite_jorm", "unite_pixman", ratio_reporter::by_time, 1.5},
      {"subtract sent from changed", "subtract_jorm", "subtract_pixman", ratio_reporter::by_time, 1.5},
      {"intersect two damage sets", "intersect_jorm", "intersect_pixman", ratio_reporter::by_time, 1.5},
      {"clip a damage set to a window", "clip_jorm", "clip_pixman", ratio_reporter::by_time, 1.5},
  });
  benchmark::Shutdown();
  return 0;
}
