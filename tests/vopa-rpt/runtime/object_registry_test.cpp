/*
 * Tests how handles that reach one object through different addresses or types come to share one
 * count, and which deleter runs in the end. A whole has two bases, so its right_part lies inside
 * it while its left_part has the same address as the object. The named_deleter logs both the
 * destruction of the object and its own release, which tells a replaced registration from the one
 * that did the work.
 */
#include "runtime/object_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/object.h"

namespace {

// Two bases side by side, so the second one starts in the middle of the
// whole object.
struct left_part {
  virtual ~left_part() = default;
  long l[4] = {};
};
struct right_part {
  virtual ~right_part() = default;
  long r[4] = {};
};
struct whole : left_part, right_part {
  explicit whole(int* deaths) : deaths(deaths) {}
  ~whole() override { ++*deaths; }
  int* deaths;
};

// A deleter that says which registration destroyed the object.
struct named_deleter : vopa::i_deleter {
  named_deleter(whole* w, std::string name, std::vector<std::string>* log)
      : w(w), name(std::move(name)), log(log) {}
  void destroy() override {
    log->push_back("destroy " + name);
    // Deletes through the full type, whichever base the handle was made for.
    delete w;
  }
  // Also logged for a deleter that was displaced and never destroyed anything.
  ~named_deleter() override { log->push_back("free " + name); }
  whole* w;
  std::string name;
  std::vector<std::string>* log;
};

class ObjectRegistry : public testing::Test {
 protected:
  // Counts entries relative to the start of the test, so objects registered elsewhere in the
  // process do not disturb it.
  std::size_t registered() { return vopa::object_registry::instance().size() - m_before; }

  int deaths = 0;

 private:
  std::size_t m_before = vopa::object_registry::instance().size();
};

TEST_F(ObjectRegistry, LastReleaseRunsTheDeleterOnce) {
  auto* w = new whole(&deaths);
  std::vector<std::string> log;
  {
    vopa::object<whole> a(w, new named_deleter(w, "whole", &log));
    vopa::object<whole> b(a);
    vopa::object<whole> c(w);  // joins by address: same count
    EXPECT_EQ(registered(), 1u);
    a.reset();
    b.reset();
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(registered(), 0u);
  const std::vector<std::string> expected = {"destroy whole", "free whole"};
  EXPECT_EQ(log, expected);
}

TEST_F(ObjectRegistry, BaseInTheMiddleSharesTheCountOfTheWholeObject) {
  auto* w = new whole(&deaths);
  right_part* inner = w;
  ASSERT_NE(static_cast<void*>(inner), static_cast<void*>(w));
  {
    vopa::object<right_part> r;
    {
      vopa::object<whole> outer(w);
      // This address falls inside the memory already registered for w, so the handle joins that
      // count and adds no entry.
      r = vopa::object<right_part>(inner);
      EXPECT_EQ(r.count_cell(), outer.count_cell());
      EXPECT_EQ(registered(), 1u);
    }
    EXPECT_EQ(deaths, 0) << "the inner handle still holds the object";
  }
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(ObjectRegistry, InnerPartRegisteredFirstIsTakenOverByTheWholeObject) {
  auto* w = new whole(&deaths);
  std::vector<std::string> log;
  // The conversion shifts w to its right_part, so at first just the inner part is registered.
  vopa::object<right_part> r(w, nullptr);
  {
    vopa::object<whole> outer(w, new named_deleter(w, "whole", &log));
    // The handle made earlier must follow to the count of the whole object; two separate counts
    // would end in two destructions.
    EXPECT_EQ(r.count_cell(), outer.count_cell());
    EXPECT_EQ(registered(), 1u);
  }
  EXPECT_EQ(deaths, 0);
  r.reset();
  EXPECT_EQ(deaths, 1);
  const std::vector<std::string> expected = {"destroy whole", "free whole"};
  EXPECT_EQ(log, expected);
}

TEST_F(ObjectRegistry, WiderRegistrationAtTheSameAddressUpgradesTheDeleter) {
  auto* w = new whole(&deaths);
  left_part* first = w;
  ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(w));
  std::vector<std::string> log;
  vopa::object<left_part> small(first, new named_deleter(w, "left", &log));
  {
    vopa::object<whole> wide(w, new named_deleter(w, "whole", &log));
    // Joining again through the narrow type keeps the wide registration.
    vopa::object<left_part> again(first, new named_deleter(w, "left again", &log));
  }
  small.reset();
  // The deleter named left is freed when the wider one replaces it, and left again because it is
  // narrower than the one in place. The object itself dies last, with small.
  const std::vector<std::string> expected = {"free left", "free left again", "destroy whole",
                                             "free whole"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(deaths, 1);
}

TEST_F(ObjectRegistry, DeleterRunsAfterTheRegistryLockIsReleased) {
  // The object's destructor asks another thread to use the registry; with
  // the lock still held that thread could not finish.
  struct asks_another_thread {
    ~asks_another_thread() {
      // Shared with the thread, which is detached and may outlive this destructor if the wait
      // times out.
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> finishing = done->get_future();
      std::thread([done] {
        vopa::object<int> probe(new int(7));
        done->set_value();
      }).detach();
      // The limit turns a deadlock into a failed check instead of a test that hangs.
      finished = finishing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    // A reference to the test's variable, since the object is gone when the result is read.
    bool& finished;
  };
  bool finished = false;
  { vopa::object<asks_another_thread> h(new asks_another_thread{finished}); }
  EXPECT_TRUE(finished);
}

}  // namespace
