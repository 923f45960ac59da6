#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/decoder_pool.h"
#include "runtime/executor.h"
#include "runtime/hardware_threads.h"

namespace {

// Jobs that each wait until `expected` of them run at once: they finish only
// when the pool gives every one its own thread at the same time.
struct gathering {
  std::mutex m;
  std::condition_variable changed;
  int expected = 0;
  int arrived = 0;
  int finished = 0;
  bool all_met = true;
  std::set<std::thread::id> threads;
};

void post_member(vopa::executor e, gathering& g) {
  e.execute(vopa::runnable{
      [](void* d) {
        auto& g = *static_cast<gathering*>(d);
        std::unique_lock<std::mutex> hold(g.m);
        g.threads.insert(std::this_thread::get_id());
        ++g.arrived;
        g.changed.notify_all();
        if (!g.changed.wait_for(hold, std::chrono::seconds(30),
                                [&] { return g.arrived >= g.expected; }))
          g.all_met = false;
        ++g.finished;
        g.changed.notify_all();
      },
      nullptr, &g});
}

TEST(DecoderPool, OneProcessWidePoolOfHardwareThreads) {
  // The first use may come from several decoders at once.
  std::vector<vopa::executor> seen(4);
  std::vector<std::thread> starters;
  for (auto& e : seen) starters.emplace_back([&e] { e = jorm::decoder_pool_executor(); });
  for (std::thread& t : starters) t.join();
  for (const auto& e : seen) {
    EXPECT_EQ(e.post, seen[0].post);
    EXPECT_EQ(e.ctx, seen[0].ctx);
  }

  gathering g;
  g.expected = vopa::hardware_threads();
  for (int i = 0; i < g.expected; ++i) post_member(seen[0], g);
  std::unique_lock<std::mutex> hold(g.m);
  ASSERT_TRUE(g.changed.wait_for(hold, std::chrono::seconds(60),
                                 [&] { return g.finished == g.expected; }));
  EXPECT_TRUE(g.all_met);
  EXPECT_EQ(g.threads.size(), static_cast<std::size_t>(g.expected));
}

}  // namespace
