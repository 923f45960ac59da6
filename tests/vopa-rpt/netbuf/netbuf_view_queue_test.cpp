/*
 * Runs a view queue beside a std::deque that gets the same operations, and compares the two after
 * each stage. The helper that fills them pushes to both ends of both containers, and another reads
 * the queue back through its index operator, so a comparison covers order as well as size. The
 * counts are picked to move the queue between its inside storage and the heap.
 */
#include "netbuf/netbuf_view_queue.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using vopa::netbuf_imp::view;
using vopa::netbuf_imp::view_queue;

// Views are told apart by their offset; the queue never looks at chunks.
view numbered(int n) { return view{nullptr, n, 1}; }

// Reads by index from front to back, so an index that ignored the wrapped start would show up as a
// wrong order.
std::deque<int> offsets(const view_queue& q) {
  std::deque<int> out;
  for (std::size_t i = 0; i < q.size(); ++i) out.push_back(q[i].offset);
  return out;
}

// The numbers run from first upwards: count 3 with first 0 leaves 1, 0, 2 in both containers.
void fill(view_queue& q, std::deque<int>& model, int count, int first) {
  for (int i = 0; i < count; ++i) {
    // Alternate ends so the ring wraps around its start.
    if (i % 2) {
      q.push_front(numbered(first + i));
      model.push_front(first + i);
    } else {
      q.push_back(numbered(first + i));
      model.push_back(first + i);
    }
  }
}

TEST(NetbufViewQueue, KeepsOrderWhileGrowingAndShrinking) {
  view_queue q;
  std::deque<int> model;
  fill(q, model, 37, 0);
  EXPECT_EQ(offsets(q), model);
  for (int i = 0; i < 10; ++i) {
    q.pop_front();
    model.pop_front();
    q.pop_back();
    model.pop_back();
  }
  EXPECT_EQ(offsets(q), model);
  // 37 entries less ten from each end leaves 17, so this erase stops two short of the end.
  q.erase_front(15);
  model.erase(model.begin(), model.begin() + 15);
  EXPECT_EQ(offsets(q), model);  // two left: back inside the queue
  fill(q, model, 5, 100);
  EXPECT_EQ(offsets(q), model);
  q.reserve(300);
  EXPECT_EQ(offsets(q), model);
  q.clear();
  EXPECT_TRUE(q.empty());
}

TEST(NetbufViewQueue, SwapsEveryMixOfInsideAndHeapStorage) {
  for (const int left_count : {0, 1, 2, 3, 9}) {
    for (const int right_count : {0, 2, 5}) {
      view_queue left, right;
      std::deque<int> left_model, right_model;
      // The left numbers stay below 9 and the right ones start at 50, so an entry that ended up in
      // the wrong queue is recognisable.
      fill(left, left_model, left_count, 0);
      fill(right, right_model, right_count, 50);
      left.swap(right);
      // Only the queues were swapped, so from here each one is checked against the other's model.
      EXPECT_EQ(offsets(left), right_model) << left_count << " with " << right_count;
      EXPECT_EQ(offsets(right), left_model) << left_count << " with " << right_count;
      // Both still work on their own storage afterwards.
      fill(left, right_model, 4, 200);
      fill(right, left_model, 4, 300);
      EXPECT_EQ(offsets(left), right_model);
      EXPECT_EQ(offsets(right), left_model);
    }
  }
}

}  // namespace
