/*
 * Drives the document made by qorjson::create_dom through path-based reads and writes,
 * subscriptions, transactions and use from several threads. Recording sinks turn each notify call
 * into one line of text, so a test checks both which changes a sink heard and how they were
 * grouped into calls. A sink hears paths with its own subscribed prefix cut off: one change reads
 * "a.b=5" at the root and ".b=5" at "a". Changes go in by a direct set, by a transaction that must
 * be committed, or by the i_dom::modify guard that commits when its scope ends.
 */
#include "json/dom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/refc_obj.h"
#include "json/element.h"
#include "json/typed_value.h"
#include "tree_text.h"

namespace {

using qorjson::element;
using qorjson::i_dom;
using tree_text::tree;

// Keeps every notify call as one line: "path=value" records joined by " ".
// An optional action runs inside each call, after the call is recorded.
class recording_sink : public virtual vopa::refc_obj_class, public qorjson::i_dom_notify_sink {
 public:
  // Read by notify without the mutex, so set it before changes from other threads can reach the
  // sink.
  std::function<void(const std::vector<qorjson::modify>&)> action;

  void notify(const std::vector<qorjson::modify>& changes) override {
    std::string line;
    // An empty path is normal and gives "=value", as when the subscribed path itself was set.
    for (const qorjson::modify& m : changes)
      line += (line.empty() ? "" : " ") + m.path + "=" + tree_text::text(m.value);
    {
      // Covers the push alone. The action below may change the document and bring a nested notify
      // to this same sink, which would deadlock if the mutex were still held.
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_calls.push_back(line);
    }
    // Runs last, so a throwing action leaves its call recorded, and calls it causes are listed
    // after this one.
    if (action) action(changes);
  }

  // Returns a copy made under the lock, so the caller's list stays fixed while other threads keep
  // notifying.
  std::vector<std::string> calls() {
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

using sink_handle = vopa::refc_obj<recording_sink>;
using strings = std::vector<std::string>;

sink_handle make_sink() { return sink_handle(new recording_sink); }

// True when another thread can take the document's lock.
bool lock_is_free(const vopa::refc_obj<i_dom>& dom) {
  std::promise<void> got;
  std::future<void> done = got.get_future();
  // The thread owns its handle and the promise, so it can outlive this function when it is
  // detached below.
  std::thread reader([dom, got = std::move(got)]() mutable {
    dom->get("");
    got.set_value();
  });
  // A lock that is never released would block the reader for good. The limit turns that into a
  // false result instead of a hung test run.
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A join would wait on the same held lock, and destroying a thread that is still joinable ends
    // the process.
    reader.detach();
    return false;
  }
  reader.join();
  return true;
}

// A document over an empty object with sinks on the root and on "a".
class DomTest : public testing::Test {
 protected:
  vopa::refc_obj<i_dom> dom = qorjson::create_dom(tree("{}"));
  sink_handle root_sink = make_sink();
  sink_handle a_sink = make_sink();

  void SetUp() override {
    // The false asks for no call with the current value, so both sinks start with an empty list.
    dom->subscribe("", root_sink, false);
    dom->subscribe("a", a_sink, false);
  }

  std::string whole() { return tree_text::text(dom->get("")); }
};

TEST_F(DomTest, SetTellsEverySubscriberItsPartOfTheChange) {
  dom->set("a.b", qorjson::encode(5));
  EXPECT_EQ(whole(), "{\"a\":{\"b\":5}}");
  // The missing object "a" is created on the way and reported before the member set in it, both
  // within one call.
  EXPECT_EQ(root_sink->calls(), strings{"a={} a.b=5"});
  EXPECT_EQ(a_sink->calls(), strings{"={} .b=5"});

  // A container replaces what stood there, member by member.
  dom->set("a", tree("{\"x\":1,\"y\":[\"p\",[2]]}"));
  EXPECT_EQ(whole(), "{\"a\":{\"x\":1,\"y\":[\"p\",[2]]}}");
  // A container arrives flattened: first itself as empty, then its contents, so a sink can rebuild
  // it from the records in order. The "b" set earlier is gone without a record of its own; the
  // "={}" stands for that.
  EXPECT_EQ(a_sink->calls().back(), "={} .x=1 .y=[] .y[0]=\"p\" .y[1]=[] .y[1].[0]=2");
  EXPECT_EQ(root_sink->calls().back(), "a={} a.x=1 a.y=[] a.y[0]=\"p\" a.y[1]=[] a.y[1].[0]=2");

  // An existing object on the way is kept.
  dom->set("a.z", qorjson::encode("t"));
  // No "={}" comes first this time, because "a" was already an object and was not created anew.
  EXPECT_EQ(a_sink->calls().back(), ".z=\"t\"");
  EXPECT_EQ(dom->get("a.x").to_javascript(), "1");
}

// Matching compares text, not path steps: "abc" begins with "ab", so that sink hears the remainder
// "c". The path "b" begins with neither subscribed name and reaches the root sink alone.
TEST_F(DomTest, SubscribedPathsMatchByCharacters) {
  const sink_handle ab = make_sink();
  dom->subscribe("ab", ab, false);
  dom->set("abc", qorjson::encode(1));
  dom->set("ab.c", qorjson::encode(2));
  dom->set("b", qorjson::encode(3));
  EXPECT_EQ(ab->calls(), (strings{"c=1", "={} .c=2"}));
  // "a" is a character prefix of both.
  EXPECT_EQ(a_sink->calls(), (strings{"bc=1", "b={} b.c=2"}));
}

// Empty brackets stand for the current size of the array, and sinks are told the index it resolved
// to. The first append also creates the array, hence "=[]" ahead of "[0]".
TEST_F(DomTest, AppendsResolveToTheNextIndex) {
  const sink_handle list = make_sink();
  dom->subscribe("list", list, false);
  dom->set("list[]", qorjson::encode("x"));
  dom->set("list[]", qorjson::encode("y"));
  // Two items are present, so this resolves to index 2, where an object is created to hold the
  // name.
  dom->set("list[].name", qorjson::encode("z"));
  EXPECT_EQ(whole(), "{\"list\":[\"x\",\"y\",{\"name\":\"z\"}]}");
  EXPECT_EQ(list->calls(), (strings{"=[] [0]=\"x\"", "[1]=\"y\"", "[2]={} [2].name=\"z\""}));
  // An explicit index replaces that item.
  dom->set("list[1]", qorjson::encode("w"));
  EXPECT_EQ(list->calls().back(), "[1]=\"w\"");
  EXPECT_EQ(dom->get("list[1]").to_javascript(), "\"w\"");
}

TEST_F(DomTest, RemovalsAreToldEvenWhenNothingWasThere) {
  // A default-constructed element is null, and setting null removes what stands at the path.
  dom->set("a", element());
  EXPECT_EQ(whole(), "{}");
  EXPECT_EQ(a_sink->calls(), strings{"=null"});
  EXPECT_EQ(root_sink->calls(), strings{"a=null"});

  dom->set("a.b", qorjson::encode(1));
  dom->set("a.b", element());
  // Removing the last member leaves its object in place, empty.
  EXPECT_EQ(whole(), "{\"a\":{}}");
  // A removal creates nothing on its way.
  dom->set("x.y", element());
  EXPECT_EQ(whole(), "{\"a\":{}}");
}

TEST_F(DomTest, RefusedPathsChangeNothing) {
  dom->set("list", tree("[1]"));
  // Taken after the list is set, so that only a call caused by the refused path could change the
  // count.
  const std::size_t calls = root_sink->calls().size();
  // A negative index is refused silently: no exception, no change and no notify call.
  EXPECT_NO_THROW(dom->set("list[-1]", qorjson::encode(2)));
  EXPECT_EQ(whole(), "{\"list\":[1]}");
  EXPECT_EQ(root_sink->calls().size(), calls);
}

TEST_F(DomTest, SubscribeCanTellTheCurrentValue) {
  const sink_handle late = make_sink();
  dom->subscribe("a", late, true);
  // Nothing stands at "a" yet, so there is no current value to tell even though it was asked for.
  EXPECT_TRUE(late->calls().empty());
  dom->set("a", qorjson::encode(3));
  const sink_handle later = make_sink();
  dom->subscribe("a", later, true);
  EXPECT_EQ(later->calls(), strings{"=3"});
  // Held once per path: a second subscription adds no second delivery.
  dom->subscribe("a", later, false);
  dom->set("a", qorjson::encode(4));
  EXPECT_EQ(later->calls(), (strings{"=3", "=4"}));
  // An empty handle must be accepted without a throw, even when the current value is asked for.
  dom->subscribe("a", vopa::refc_obj<qorjson::i_dom_notify_sink>(), true);
}

TEST_F(DomTest, UnsubscribedSinksHearNothingMore) {
  dom->unsubscribe("a", a_sink);
  // Repeating an unsubscribe, or naming a path that was never subscribed, has no effect.
  dom->unsubscribe("a", a_sink);
  dom->unsubscribe("never", a_sink);
  dom->set("a", qorjson::encode(1));
  EXPECT_TRUE(a_sink->calls().empty());
  EXPECT_EQ(root_sink->calls(), strings{"a=1"});
}

TEST_F(DomTest, TransactionAppliesAtCommit) {
  const sink_handle cfg = make_sink();
  // Set before the subscription, so the sink's list holds nothing but what the commit sends.
  dom->set("cfg.y", qorjson::encode(9));
  dom->subscribe("cfg", cfg, false);
  std::unique_ptr<i_dom::i_modify> tx = dom->begin_modify("cfg");
  // Paths given to the transaction are relative to "cfg", and change returns an element to fill
  // in.
  tx->change("x") = qorjson::encode(1);
  tx->change("y");  // left null: a removal
  // Reads see the applied tree, so "y" is still there although its removal is pending.
  ASSERT_NE(tx->get("y"), nullptr);
  EXPECT_EQ(tx->get("x"), nullptr);  // pending changes are not visible
  EXPECT_TRUE(cfg->calls().empty());
  tx->commit();
  EXPECT_EQ(whole(), "{\"cfg\":{\"x\":1}}");
  // Both changes come in a single call.
  EXPECT_EQ(cfg->calls(), strings{".x=1 .y=null"});
  // Ended: commit and discard do nothing, get fails like an empty handle.
  tx->commit();
  tx->discard();
  // An ended transaction still hands out an element to write to, but the value never reaches the
  // document.
  tx->change("z") = qorjson::encode(2);
  EXPECT_THROW(tx->get("x"), vopa::exception);
  tx.reset();
  EXPECT_EQ(whole(), "{\"cfg\":{\"x\":1}}");
}

TEST_F(DomTest, DiscardedAndDroppedTransactionsChangeNothing) {
  std::unique_ptr<i_dom::i_modify> tx = dom->begin_modify("");
  tx->change("a") = qorjson::encode(1);
  tx->change("b") = qorjson::encode(2);
  tx->discard();
  // The new transaction begins while the discarded one still exists; the assignment destroys that
  // one afterwards.
  tx = dom->begin_modify("a");
  tx->change("c") = qorjson::encode(3);
  // Destroying an uncommitted transaction drops its changes, unlike the i_dom::modify guard, which
  // commits them.
  tx.reset();
  EXPECT_EQ(whole(), "{}");
  EXPECT_TRUE(root_sink->calls().empty());
  // Both released the lock: another thread gets through.
  EXPECT_TRUE(lock_is_free(dom));
}

TEST_F(DomTest, LaterRecordsOfABatchWin) {
  for (const bool object_first : {true, false}) {
    SCOPED_TRACE(object_first);
    // Clears "a" so that the second pass cannot inherit members from the first.
    dom->set("a", element());
    {
      i_dom::modify tx(dom, "");
      if (object_first) tx->change("a") = tree("{\"y\":1}");
      tx->change("a.z") = qorjson::encode(1);
      if (!object_first) tx->change("a") = tree("{\"y\":1}");
      tx->change("b") = qorjson::encode(1);
      tx->change("b") = qorjson::encode(2);
    }
    // Both orders end alike: "a.z" survives even when the object for "a" is given after it. For
    // the repeated path "b" the later value 2 stands, and the 1 is never reported.
    EXPECT_EQ(whole(), "{\"a\":{\"y\":1,\"z\":1},\"b\":2}");
    EXPECT_EQ(root_sink->calls().back(), "a={} a.y=1 a.z=1 b=2");
  }
}

TEST_F(DomTest, ScopeGuardCommitsAtTheEnd) {
  {
    // The prefix may end in a dot; "b" is then joined as "a.b" without a second dot.
    i_dom::modify tx(dom, "a.");
    tx->change("b") = qorjson::encode(1);
    EXPECT_TRUE(a_sink->calls().empty());
  }
  EXPECT_EQ(a_sink->calls(), strings{"={} .b=1"});
}

TEST_F(DomTest, SinksMayChangeTheDocumentFromInsideNotify) {
  const sink_handle b = make_sink();
  dom->subscribe("b", b, false);
  // The nested changes go to "b" and "c", which do not start with "a", so this sink is not called
  // again and the nesting ends after one level.
  a_sink->action = [&](const std::vector<qorjson::modify>& changes) {
    if (changes.front().value.kind() != qorjson::kind_number) return;
    dom->set("b", qorjson::encode(2));
    // Commits when the lambda returns, still inside the outer round.
    i_dom::modify tx(dom, "c");
    tx->change("d") = qorjson::encode(3);
  };
  dom->set("a", qorjson::encode(1));
  EXPECT_EQ(whole(), "{\"a\":1,\"b\":2,\"c\":{\"d\":3}}");
  EXPECT_EQ(b->calls(), strings{"=2"});
  // The root was told the outer change first, then the nested ones as they
  // happened inside the outer round.
  EXPECT_EQ(root_sink->calls(), (strings{"a=1", "b=2", "c={} c.d=3"}));
}

TEST_F(DomTest, SinksMayUnsubscribeDuringTheRound) {
  const sink_handle other = make_sink();
  dom->subscribe("a", other, false);
  a_sink->action = [&](const std::vector<qorjson::modify>&) {
    dom->unsubscribe("a", a_sink);
    dom->unsubscribe("a", other);
  };
  // The first set delivers to both sinks although they are unsubscribed on the way; the second
  // shows that the removal took hold.
  dom->set("a", qorjson::encode(1));
  dom->set("a", qorjson::encode(2));
  // Both were in the set when the first round began.
  EXPECT_EQ(a_sink->calls(), strings{"=1"});
  EXPECT_EQ(other->calls(), strings{"=1"});
}

TEST_F(DomTest, ThrowingSinkLeavesTheLockFree) {
  a_sink->action = [](const std::vector<qorjson::modify>&) { throw std::runtime_error("sink"); };

  EXPECT_THROW(dom->set("a", qorjson::encode(1)), std::runtime_error);
  EXPECT_TRUE(lock_is_free(dom));
  // The change itself was applied before the sinks were told.
  EXPECT_EQ(whole(), "{\"a\":1}");

  std::unique_ptr<i_dom::i_modify> tx = dom->begin_modify("a");
  tx->change("") = qorjson::encode(2);
  EXPECT_THROW(tx->commit(), std::runtime_error);
  EXPECT_TRUE(lock_is_free(dom));
  // A commit that throws still ends the transaction.
  EXPECT_THROW(tx->get(""), vopa::exception);  // the transaction has ended

  // The guard commits in its destructor, so the sink's exception leaves from there. That works
  // only while the destructor is allowed to throw; otherwise the process would be terminated.
  EXPECT_THROW(
      {
        i_dom::modify guard(dom, "a");
        guard->change("") = qorjson::encode(3);
      },
      std::runtime_error);
  EXPECT_TRUE(lock_is_free(dom));

  // With the throwing sink gone this set succeeds, leaving a value for the subscribe below to
  // deliver.
  dom->unsubscribe("a", a_sink);
  dom->set("a", qorjson::encode(4));
  const sink_handle thrower = make_sink();
  thrower->action = a_sink->action;
  // The first delivery happens inside subscribe, so the sink's exception reaches the subscriber.
  EXPECT_THROW(dom->subscribe("a", thrower, true), std::runtime_error);
  EXPECT_TRUE(lock_is_free(dom));
}

TEST_F(DomTest, TypedReads) {
  dom->set_number("n", 42);
  dom->set_string("s", "text");
  element buffer;
  buffer.make_netbuf() = vopa::netbuf::from_string("bytes");
  dom->set("nb", buffer);
  bool found = false;
  EXPECT_EQ(dom->get_number("n", &found, -1), 42);
  EXPECT_TRUE(found);
  // A value of another kind counts as not found: the default comes back and the flag is cleared.
  // The netbuf read as a string below behaves the same way.
  EXPECT_EQ(dom->get_number("s", &found, -1), -1);
  EXPECT_FALSE(found);
  EXPECT_EQ(dom->get_string("s", &found, "none"), "text");
  EXPECT_TRUE(found);
  EXPECT_EQ(dom->get_string("nb", &found, "none"), "none");
  EXPECT_FALSE(found);
  // The found pointer may be null when the caller does not care.
  EXPECT_EQ(dom->get_string("missing", nullptr, "none"), "none");
  EXPECT_EQ(dom->get("missing").kind(), qorjson::kind_null);
  std::string html;
  dom->dump_html(html);
  // Members come in key order, not in the order they were set, and a netbuf shows as nothing.
  EXPECT_EQ(html, "<ul><li>n : 42</li><li>nb : </li><li>s : text</li></ul>");
}

TEST(Dom, KeepsACopyOfTheInitialTree) {
  element initial = tree("{\"a\":[1]}");
  const vopa::refc_obj<i_dom> dom = qorjson::create_dom(initial);
  // Changes the caller's tree after the document was made; the document must still read 1.
  initial.get("a[0]") = qorjson::encode(2);
  EXPECT_EQ(dom->get("a[0]").to_javascript(), "1");
  // A root that is no object becomes one when a key is set.
  const vopa::refc_obj<i_dom> scalar = qorjson::create_dom(qorjson::encode("x"));
  scalar->set("k", qorjson::encode(1));
  EXPECT_EQ(scalar->get("").to_javascript(), "{\"k\":1}");
}

TEST(Dom, ConcurrentChangesAreAllApplied) {
  const vopa::refc_obj<i_dom> dom = qorjson::create_dom(tree("{}"));
  // Atomic because the action runs outside the sink's mutex and may run on several threads at
  // once.
  std::atomic<int> records{0};
  const sink_handle counter = make_sink();
  counter->action = [&](const std::vector<qorjson::modify>& changes) {
    records += static_cast<int>(changes.size());
  };
  dom->subscribe("", counter, false);
  constexpr int threads = 4, changes = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value, since the loop variable moves on while the worker
    // runs.
    workers.emplace_back([&, t] {
      for (int i = 0; i < changes; ++i)
        dom->set_number("t" + std::to_string(t) + ".i" + std::to_string(i), i);
    });
  }
  for (std::thread& w : workers) w.join();
  // Each first change of a thread also adds its object.
  EXPECT_EQ(records.load(), threads * changes + threads);
  // The "i199" below is the last index, changes - 1, so the two must be altered together.
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(dom->get_number("t" + std::to_string(t) + ".i199", nullptr, -1), 199);
}

struct join_case {
  const char* prefix;
  const char* path;
  const char* joined;
};

TEST(PrefixPath, JoinsWithOneDot) {
  // A dot is added only when both parts are non-empty and neither brings one. If both bring one,
  // both stay, so "p." and ".x" give "p..x".
  const join_case cases[] = {
      {"", "", ""},          {"", "x", "x"},         {"p", "", "p"},
      {"p", "x", "p.x"},     {"p.", "x", "p.x"},     {"p", ".x", "p.x"},
      {"p.", ".x", "p..x"},  {"a.b", "c[0]", "a.b.c[0]"},
  };
  for (const join_case& c : cases)
    EXPECT_EQ(qorjson::prefix_path(c.prefix, c.path), c.joined) << c.prefix << " + " << c.path;
}

}  // namespace
