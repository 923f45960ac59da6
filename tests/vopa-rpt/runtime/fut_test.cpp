#include "runtime/fut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"

namespace {

// A subscriber that writes down what it was told.
struct observer {
  std::vector<std::string> seen;

  xapi_fut_notify record() { return {this, &on_value, &on_exception}; }
  static void on_value(void* self) { static_cast<observer*>(self)->seen.push_back("value"); }
  static void on_exception(void* self, const char* text) {
    static_cast<observer*>(self)->seen.push_back(std::string("exception ") + text);
  }
};

void subscribe(const vopa::fut<int>& f, observer& o) {
  bool failed = false;
  f.add_notify(o.record(), nullptr, nullptr, failed);
}

// What f.get() gives now: the value as text, or the exception's text.
std::string outcome(const vopa::fut<int>& f) {
  try {
    return std::to_string(f.get());
  } catch (const vopa::exception& e) {
    return e.what();
  }
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "";
}

struct state_case {
  const char* name;
  std::function<void(const vopa::fut<int>&)> act;
  std::string thrown;                 // "" when act returns normally
  std::vector<std::string> observed;  // what another subscriber saw
  std::string then_get;               // what get() gives afterwards
  std::string later_set;              // what a later set(9) throws
};

TEST(Fut, StateTable) {
  const std::string pending_get = ":Error in 'get'";
  const std::string set_twice = ":Error in 'set'";
  const state_case cases[] = {
      {"get while pending never blocks", [](auto& f) { f.get(); }, pending_get, {}, pending_get,
       ""},
      {"sync(0, false) gives up for this caller only", [](auto& f) { f.sync(0, false); },
       "/timeout", {}, pending_get, ""},
      {"sync(0, true) fails the future for everyone", [](auto& f) { f.sync(0, true); },
       "/timeout", {"exception /timeout"}, "/timeout", set_twice},
      {"set", [](auto& f) { f.set(7); }, "", {"value"}, "7", set_twice},
      {"set_exception", [](auto& f) { f.set_exception(vopa::exception("bad")); }, "",
       {"exception bad"}, "bad", set_twice},
      {"set twice",
       [](auto& f) {
         f.set(7);
         f.set(8);
       },
       set_twice, {"value"}, "7", set_twice},
      {"set_exception after set",
       [](auto& f) {
         f.set(7);
         f.set_exception(vopa::exception("late"));
       },
       ":Error in 'set_exception'", {"value"}, "7", set_twice},
      {"sync after a value returns it",
       [](auto& f) {
         f.set(7);
         if (f.sync(-1, false) != 7 || f.sync(0, true) != 7) throw vopa::exception("wrong value");
       },
       "", {"value"}, "7", set_twice},
      {"sync after a failure throws a copy",
       [](auto& f) {
         f.set_exception(vopa::exception("bad"));
         f.sync(0, true);
       },
       "bad", {"exception bad"}, "bad", set_twice},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.name);
    vopa::fut<int> f;
    observer other;
    subscribe(f, other);
    EXPECT_EQ(error_of([&] { c.act(f); }), c.thrown);
    EXPECT_EQ(other.seen, c.observed);
    EXPECT_EQ(outcome(f), c.then_get);
    EXPECT_EQ(error_of([&] { f.set(9); }), c.later_set);
    if (c.later_set.empty()) {
      EXPECT_EQ(other.seen, std::vector<std::string>{"value"});
    }
  }
}

TEST(Fut, CopiesShareOneCellAndTryExceptionShowsTheFailure) {
  vopa::fut<std::string> a;
  vopa::fut<std::string> b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == vopa::fut<std::string>());
  EXPECT_EQ(b.try_exception(), nullptr);
  a.set_exception(vopa::exception::function("connect"));
  ASSERT_NE(b.try_exception(), nullptr);
  EXPECT_STREQ(b.try_exception()->what(), ":Error in 'connect'");
}

TEST(Fut, AddNotifyCountsOnceAndReportsWhatIsAlreadyThere) {
  int added = 0;
  auto count = [](void* n) { ++*static_cast<int*>(n); };
  observer o;
  bool failed = false;

  vopa::fut<int> pending;
  pending.add_notify(o.record(), count, &added, failed);
  pending.add_notify(o.record(), count, &added, failed);  // the same record again
  EXPECT_EQ(added, 1);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(pending.remove_notify(o.record()));
  EXPECT_FALSE(pending.remove_notify(o.record()));
  pending.set(1);
  EXPECT_TRUE(o.seen.empty());

  vopa::fut<int> done;
  done.set(1);
  done.add_notify(o.record(), count, &added, failed);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(done.remove_notify(o.record()));

  vopa::fut<int> broken;
  broken.set_exception(vopa::exception("x"));
  broken.add_notify(o.record(), count, &added, failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(added, 1);
  EXPECT_TRUE(o.seen.empty()) << "a late subscriber is not called back";
}

TEST(Fut, EverySubscriberIsToldEvenWhenOneThrows) {
  struct thrower {
    static void on_value(void*) { throw std::runtime_error("subscriber failed"); }
    static void on_exception(void*, const char*) {}
  };
  vopa::fut<int> f;
  observer before, after;
  bool failed = false;
  // Records are kept in address order: a null context puts the thrower first.
  f.add_notify({nullptr, &thrower::on_value, &thrower::on_exception}, nullptr, nullptr, failed);
  subscribe(f, before);
  subscribe(f, after);
  EXPECT_NO_THROW(f.set(3));
  EXPECT_EQ(before.seen, std::vector<std::string>{"value"});
  EXPECT_EQ(after.seen, std::vector<std::string>{"value"});
}

TEST(Fut, CallbacksRunAfterTheLockIsReleased) {
  // The callback asks another thread to read the future; with the future's
  // lock still held that thread could not finish.
  struct reader {
    vopa::fut<int> f;
    bool finished = false;
    static void on_value(void* self) {
      auto* r = static_cast<reader*>(self);
      auto done = std::make_shared<std::promise<int>>();
      std::future<int> read = done->get_future();
      std::thread([f = r->f, done] { done->set_value(f.get()); }).detach();
      r->finished = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    static void on_exception(void*, const char*) {}
  };
  reader r;
  bool failed = false;
  r.f.add_notify({&r, &reader::on_value, &reader::on_exception}, nullptr, nullptr, failed);
  r.f.set(5);
  EXPECT_TRUE(r.finished);
}

TEST(Fut, SyncWaitsForAValueFromAnotherThread) {
  vopa::fut<int> f;
  std::thread setter([f] { f.set(11); });
  EXPECT_EQ(f.sync(-1), 11);
  setter.join();
}

// A time-out and a set racing each other, over and over: the outcome is one
// of the two, never both. The setter follows the waiter closely without
// joining in between, so a post that came after sync returned would land in
// the waiter of the next sync on the same stack and wake it while its future
// is still pending. Meant for the sanitizer build as much as for its checks.
TEST(Fut, SyncTimeoutRacingSetStaysConsistent) {
  constexpr int rounds = 20000;
  std::vector<vopa::fut<int>> futures(rounds);
  std::vector<char> set_ok(rounds, 0);
  std::atomic<int> waiting_on = -1;
  std::thread setter([&] {
    for (int i = 0; i < rounds; ++i) {
      while (waiting_on.load() < i) std::this_thread::yield();
      set_ok[i] = error_of([&] { futures[i].set(i); }).empty();
    }
  });
  std::vector<std::string> seen(rounds);
  for (int i = 0; i < rounds; ++i) {
    waiting_on = i;
    try {
      seen[i] = std::to_string(futures[i].sync(i % 3 == 0 ? 1 : 0, i % 2 == 0));
    } catch (const vopa::exception& e) {
      seen[i] = e.what();
    }
  }
  setter.join();
  for (int i = 0; i < rounds; ++i) {
    const bool fail_on_timeout = i % 2 == 0;
    const std::string value = std::to_string(i);
    ASSERT_TRUE(seen[i] == value || seen[i] == "/timeout") << i << ": " << seen[i];
    if (fail_on_timeout) {
      ASSERT_EQ(seen[i] == value, set_ok[i] != 0) << i;
      ASSERT_EQ(outcome(futures[i]), set_ok[i] ? value : "/timeout") << i;
    } else {
      ASSERT_TRUE(set_ok[i]) << i;
      ASSERT_EQ(outcome(futures[i]), value) << i;
    }
  }
}

}  // namespace
