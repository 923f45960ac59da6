/*
 * Checks refc, a shared handle that creates its own value when default-constructed. Copies share
 * that value, and assignment must hold up when the source lives inside the value being replaced or
 * when several threads copy at once.
 */
#include "runtime/refc.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

TEST(Refc, DefaultHandleOwnsANewValueThatCopiesShare) {
  vopa::refc<int> a;
  EXPECT_EQ(*a, 0);
  vopa::refc<int> b(a);
  *b = 5;
  EXPECT_EQ(*a, 5);
  vopa::refc<int> c;
  EXPECT_FALSE(c == a);
  c = a;
  EXPECT_TRUE(c == a);
}

TEST(Refc, AssignmentIsSafeForSelfAndForASourceOwnedByTheOldValue) {
  struct node {
    std::optional<vopa::refc<node>> next;
    int id = 0;
  };
  vopa::refc<node> head;
  head->next.emplace();
  (*head->next)->id = 2;
  // The source handle sits inside the node that head gives up, so the new node has to be secured
  // before the old one is released.
  head = *head->next;
  EXPECT_EQ(head->id, 2);
  EXPECT_FALSE(head->next.has_value());

  vopa::refc<node>& alias = head;
  head = alias;
  EXPECT_EQ(head->id, 2);
}

TEST(Refc, ConcurrentCopiesKeepTheValueUntilTheLast) {
  struct tracked {
    std::vector<int> data = std::vector<int>(64, 7);
  };
  std::vector<std::thread> threads;
  {
    vopa::refc<tracked> shared;
    for (int t = 0; t < 8; ++t) {
      // Each thread owns a copy of the handle, so shared may go out of scope before the joins.
      threads.emplace_back([copy = shared] {
        for (int i = 0; i < 20000; ++i) {
          vopa::refc<tracked> again(copy);
          vopa::refc<tracked> other;
          other = again;
          ASSERT_EQ(other->data[63], 7);
        }
      });
    }
  }
  for (std::thread& th : threads) th.join();
}

}  // namespace
