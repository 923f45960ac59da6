/*
 * Checks refc_obj, a handle whose count lives in the object's refc_obj_class base. The cases cover
 * deletion by the last handle, a hook that can prevent it, handles of different interface types,
 * empty handles, and assignments whose source depends on the old object. Deaths are counted in an
 * atomic owned by the test, because the object is gone by the time the count is read.
 */
#include "runtime/refc_obj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "base/exception.h"

namespace {

// Two interfaces, one count: both derive virtually from refc_obj_class.
struct i_first : public virtual vopa::refc_obj_class {
  virtual int first() = 0;
};
struct i_second : public virtual vopa::refc_obj_class {
  virtual int second() = 0;
};

struct both : i_first, i_second {
  explicit both(std::atomic<int>* deaths, bool keep = false) : deaths(deaths), keep(keep) {}
  ~both() override { ++*deaths; }
  // Called when the last handle goes. Returning true keeps the object alive, false lets it be
  // deleted.
  bool release_hook() override {
    ++hook_calls;
    return keep;
  }
  int first() override { return 1; }
  int second() override { return 2; }
  std::atomic<int>* deaths;
  bool keep;
  int hook_calls = 0;
};

TEST(RefcObj, LastHandleDeletesUnlessTheReleaseHookKeepsTheObject) {
  std::atomic<int> deaths = 0;
  {
    vopa::refc_obj<both> a(new both(&deaths));
    vopa::refc_obj<both> b(a);
    EXPECT_EQ(a->refc_count(), 2);
  }
  EXPECT_EQ(deaths, 1);

  auto* kept = new both(&deaths, true);
  { vopa::refc_obj<both> h(kept); }
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(kept->hook_calls, 1);
  EXPECT_EQ(kept->refc_count(), 0);
  // The hook kept the object and no handle refers to it any more, so the test has to delete it.
  delete kept;
}

TEST(RefcObj, HandlesToDifferentInterfacesShareOneCount) {
  std::atomic<int> deaths = 0;
  auto* obj = new both(&deaths);
  vopa::refc_obj<i_first> first(obj);
  vopa::refc_obj<i_second> second(obj);
  // The temporary handle is gone when the statement ends, which leaves first, second and
  // converted: a count of 3.
  vopa::refc_obj<i_first> converted = vopa::refc_obj<both>(obj);
  EXPECT_EQ(obj->refc_count(), 3);
  first.reset();
  converted.reset();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(second->second(), 2);
  second.reset();
  EXPECT_EQ(deaths, 1);
}

TEST(RefcObj, EmptyHandleThrowsGetAlsoForSafeCall) {
  vopa::refc_obj<both> empty;
  // The unary plus turns each lambda into a plain function pointer. Without it the two elements
  // would have different closure types, and the list's type could not be deduced.
  for (auto call : {+[](vopa::refc_obj<both>& h) { h.get(); },
                    +[](vopa::refc_obj<both>& h) { h.safe_call()->first(); }}) {
    try {
      call(empty);
      ADD_FAILURE() << "an empty handle must throw";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'get'");
    }
  }
}

TEST(RefcObj, SafeCallKeepsTheObjectWhileTheCallDropsItsHandle) {
  struct drops_itself : public virtual vopa::refc_obj_class {
    explicit drops_itself(std::atomic<int>* deaths) : deaths(deaths) {}
    ~drops_itself() override { ++*deaths; }
    int call(vopa::refc_obj<drops_itself>& owner) {
      owner.reset();
      return *deaths;  // still alive here
    }
    std::atomic<int>* deaths;
  };
  std::atomic<int> deaths = 0;
  vopa::refc_obj<drops_itself> h(new drops_itself(&deaths));
  // call() resets h, the only other handle, so the temporary from safe_call() alone keeps the
  // object alive while *deaths is read. That temporary goes at the end of the statement, so the
  // death shows in the next check.
  EXPECT_EQ(h.safe_call()->call(h), 0);
  EXPECT_EQ(deaths, 1);
}

TEST(RefcObj, AssignmentIsSafeForSelfAndForASourceOwnedByTheOldObject) {
  struct node : public virtual vopa::refc_obj_class {
    vopa::refc_obj<node> next;
  };
  vopa::refc_obj<node> head(new node);
  head->next = vopa::refc_obj<node>(new node);
  // The old node owns the handle being assigned from. If it were released before the new reference
  // is taken, the source would be destroyed in the middle of the assignment.
  head = head->next;
  EXPECT_FALSE(head->next);
  EXPECT_EQ(head->refc_count(), 1);

  vopa::refc_obj<node>& alias = head;
  head = alias;
  EXPECT_EQ(head->refc_count(), 1);

  vopa::refc_obj<node> moved(std::move(head));
  EXPECT_FALSE(head);
  EXPECT_EQ(moved->refc_count(), 1);
}

TEST(RefcObj, ConcurrentCopiesAndReleasesDestroyOnce) {
  std::atomic<int> deaths = 0;
  {
    const vopa::refc_obj<both> shared(new both(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&shared] {
        for (int i = 0; i < 20000; ++i) {
          vopa::refc_obj<both> copy(shared);
          vopa::refc_obj<both> other = copy;
          copy = vopa::refc_obj<both>();
          other.reset();
        }
      });
    }
    // The threads use shared by reference, so they must be joined before the block ends and
    // destroys it. Only that handle is left then, hence the count of 1.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(shared->refc_count(), 1);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

}  // namespace
