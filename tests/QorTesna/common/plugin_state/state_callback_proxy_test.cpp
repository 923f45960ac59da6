/*
 * Tests a handler base class that registers itself on a state node and completes the caller's
 * future from its own executor. On the real tree a call enters at the root as "sub.<key>", reaches
 * the proxy bound to "sub" as "<key>", and ends in the future the caller was given. Reference
 * counts are followed throughout, because the owner, the tree and a queued task can each be the
 * last to hold a proxy. A recording node replaces the tree where the exact registration calls
 * matter.
 */
#include "plugin_state/state_callback_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "config/counted_watcher.h"
#include "node_double.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_host/state_ifc_impl.h"
#include "runtime/piggyback_executor.h"
#include "runtime/refc_obj.h"
#include "runtime/thread_pool.h"
#include "test_proxy.h"
#include "test_values.h"

namespace {

using qor_test::outcome_of;
using qor_test::test_proxy;
using qor_test::text_value;
using proxy_handle = vopa::refc_obj<test_proxy>;
using strings = std::vector<std::string>;

// The vtable slot an Itanium pointer to a virtual member names (1 plus the
// byte offset in its first word), or -1 for a member of another base.
template <class M>
int slot_of(M member) {
  // Such a pointer is two words: a code address or a slot offset plus 1, then the adjustment to
  // `this`. An even first word means a function that is not virtual.
  std::ptrdiff_t words[2];
  static_assert(sizeof(M) == sizeof words);
  std::memcpy(words, &member, sizeof words);
  if (words[1] != 0 || (words[0] & 1) == 0) return -1;
  // With 8-byte pointers, slot 2 lies at offset 16 and is stored as 17, so (17 - 1) / 8 gives 2.
  return static_cast<int>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// Work posted here waits until the test runs it, on a thread it chooses.
class held_executor : public vopa::piggyback_executor {
 protected:
  // Does nothing when work arrives, so tasks stay queued until a test calls execute_tasks().
  void wake_up() override {}
};

// The value must be text, since the pointer from c_string() is used unchecked.
qorjson::element echo(const std::string& key, const qorjson::element& value) {
  return text_value(key + "=" + *value.c_string());
}

// Proxies registered on a node below a fresh root, called through the root.
class ProxyOnTree : public ::testing::Test {
 protected:
  // Binds the proxy to "sub" but registers no key. The default executor is the immediate one,
  // which answers on the invoking thread.
  proxy_handle make(test_proxy::answer_type answer = echo, vopa::executor ex = {}) {
    proxy_handle p(new test_proxy(destroyed, std::move(answer), ex));
    p->proxy_state.state_init(root_node.get_state_ifc("sub"));
    return p;
  }
  // The outcome is read at once, so this suits immediate proxies. Without the fallback, an
  // unregistered key fails as "no handler".
  std::string ask(const std::string& key) {
    return outcome_of(root_node.state_callback_invoke(key, text_value("v"), false));
  }

  plugin::state root_node{qor_tesna::plugin_v4::make_state_ifc(qor_test::fresh_root())};
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
};

TEST(ProxyLayout, FirstBaseIsTheInterfaceOnTheSecondBasesCount) {
  // Separately built callers find these functions by slot number, so moving or inserting a virtual
  // ahead of them would make such callers run the wrong one.
  EXPECT_EQ(slot_of(&plugin_abi::state_callback_ifc::state_callback), 2);
  EXPECT_EQ(slot_of(&plugin::state_callback_proxy::handle_callback), 3);
  EXPECT_EQ(slot_of(&plugin::state_callback_proxy::handle_callback_ex), 4);

  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto* p = new test_proxy(destroyed, echo);
  plugin_abi::state_callback_ifc* as_interface = p;
  // Equal addresses mean that the interface pointer needs no adjustment and can stand for the
  // object itself.
  EXPECT_EQ(static_cast<void*>(as_interface), static_cast<void*>(p));
  as_interface->add_ref();
  // A new proxy starts at 0 and belongs to nobody until the first reference is taken.
  EXPECT_EQ(p->refc_count(), 1);
  {
    const proxy_handle local(p);
    EXPECT_EQ(p->refc_count(), 2) << "one count for both kinds of holder";
    // Drops the count from 2 to 1, which leaves `local` as the last holder; the end of the block
    // then deletes the proxy.
    as_interface->release();
  }
  EXPECT_EQ(destroyed->load(), 1) << "the last holder, a module handle, deleted it once";
}

TEST_F(ProxyOnTree, AnswersThroughTheCallersFuture) {
  struct answer_case {
    const char* name;
    test_proxy::answer_type answer;
    std::string expected;
  };
  const answer_case cases[] = {
      {"value", echo, "ask=v"},
      {"vopa exception",
       [](const std::string&, const qorjson::element&) -> qorjson::element {
         throw vopa::exception("refused here");
       },
       "failed: refused here"},
      // Run by the call task, whose future fails with the runtime's empty
      // exception for any other type.
      {"std exception",
       [](const std::string&, const qorjson::element&) -> qorjson::element {
         throw std::runtime_error("other");
       },
       "failed: "},
      {"integer",
       [](const std::string&, const qorjson::element&) -> qorjson::element { throw 1; },
       "failed: "},
  };
  // Only the start of each outcome is compared, so "failed: " accepts whatever text the runtime
  // adds after it.
  for (const answer_case& c : cases) {
    const proxy_handle p = make(c.answer);
    ASSERT_TRUE(p->state_callback_add("ask")) << c.name;
    // The key reaches the proxy as registered, relative to its node.
    EXPECT_EQ(ask("sub.ask").substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_EQ(p->ran_on, std::this_thread::get_id()) << "immediate: on the invoking thread";
    // The next case registers the same key, which would be refused while this proxy still has it.
    p->state_callback_clear();
  }
}

// A proxy that answers "later" itself and fails "broken" synchronously.
class later_proxy final : public plugin::state_callback_proxy {
 public:
  later_proxy() : state_callback_proxy(vopa::executor{}) {}
  // Both calls go to the base's count, the same one that refc_obj handles use, so there is one
  // lifetime and not two.
  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }
  qorjson::element handle_callback(const std::string&, const qorjson::element&) override {
    throw vopa::exception::function("handle_callback");
  }
  vopa::fut<qorjson::element> handle_callback_ex(const std::string& key,
                                                 const qorjson::element& value) override {
    // The returned copy shares its state with the member, so setting `pending` later completes the
    // call.
    if (key == "later") return pending;
    if (key == "broken") throw vopa::exception("broken at once");
    if (key == "odd") throw 5;
    // The base version runs handle_callback, which throws here, so "plain" shows how that failure
    // is passed on.
    return state_callback_proxy::handle_callback_ex(key, value);
  }
  vopa::fut<qorjson::element> pending;
};

TEST_F(ProxyOnTree, OwnAnswersLaterAndSynchronousFailures) {
  const vopa::refc_obj<later_proxy> p(new later_proxy);
  p->proxy_state.state_init(root_node.get_state_ifc("sub"));
  for (const char* key : {"later", "broken", "odd", "plain"}) ASSERT_TRUE(p->state_callback_add(key));

  const vopa::fut<qorjson::element> result =
      root_node.state_callback_invoke("sub.later", text_value("v"), false);
  EXPECT_EQ(outcome_of(result), "pending");
  p->pending.set(text_value("done"));
  EXPECT_EQ(outcome_of(result), "done") << "completed when the proxy's own future did";

  // A throw out of handle_callback_ex still counts as a call taken: the runtime's own exception
  // keeps its text and an integer becomes "unhandled", where a declined call would read "no
  // handler".
  EXPECT_EQ(ask("sub.broken"), "failed: broken at once");
  EXPECT_EQ(ask("sub.odd"), "failed: unhandled");
  EXPECT_EQ(ask("sub.plain"), "failed: :Error in 'handle_callback'");
  p->state_callback_clear();

  // A value view that cannot be made fails the call, which is still taken.
  vopa::fut<qorjson::element> direct;
  const std::string key = "plain";
  // Called directly, which needs no registration. The error names 'make' and not
  // 'handle_callback', so the call fails before the proxy's own code is reached.
  EXPECT_EQ(p->state_callback(xapi_in<std::string>(&key), xapi_in<qorjson::element>(nullptr),
                              xapi_fut<qorjson::element>(&direct)),
            0);
  EXPECT_EQ(outcome_of(direct), "failed: :Error in 'make'");
}

TEST_F(ProxyOnTree, AnotherExecutorAnswersOnItsThreadAndKeepsTheProxy) {
  held_executor later;
  proxy_handle p = make(echo, later.as_executor());
  ASSERT_TRUE(p->state_callback_add("ask"));

  const vopa::fut<qorjson::element> result =
      root_node.state_callback_invoke("sub.ask", text_value("v"), false);
  EXPECT_EQ(outcome_of(result), "pending");
  // Receives the completion through plain functions and a pointer to itself. It lives on this
  // stack, so the task must have run before the test returns.
  struct completion {
    std::thread::id on;
    static void value(void* self) { static_cast<completion*>(self)->on = std::this_thread::get_id(); }
    static void failure(void*, const char*) {}
  } told;
  bool failed = false;
  result.add_notify(xapi_fut_notify{&told, &completion::value, &completion::failure}, nullptr,
                    nullptr, failed);

  // The owner lets go before the task has run: the task keeps the proxy.
  p->state_callback_clear();
  p.reset();
  // Neither the tree nor the owner holds the proxy now, so only the queued task's reference can be
  // keeping it alive.
  EXPECT_EQ(destroyed->load(), 0);

  std::thread::id worker_id;
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    later.execute_tasks();
  });
  worker.join();
  // The join comes first: the worker writes `told.on` and worker_id without a lock.
  EXPECT_EQ(outcome_of(result), "ask=v");
  EXPECT_EQ(told.on, worker_id) << "the caller's future completed on the proxy's thread";
  EXPECT_EQ(destroyed->load(), 1) << "deleted once the task had run";
}

// Callers on several threads, the proxy's work on its pool's worker: each
// caller's future completes there while the caller waits.
TEST_F(ProxyOnTree, CallersWaitWhileThePoolAnswers) {
  // The pool and the counter are declared before the proxy and so are destroyed after it.
  const vopa::thread_pool pool(1, 0, vopa::thread::normal);
  std::atomic<int> calls{0};
  const proxy_handle p = make(
      [&](const std::string& key, const qorjson::element& value) {
        calls.fetch_add(1);
        return echo(key, value);
      },
      pool.as_executor());
  ASSERT_TRUE(p->state_callback_add("ask"));

  std::vector<std::thread> callers;
  std::vector<std::string> answers(4);
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([&, i] {
      const vopa::fut<qorjson::element> result = root_node.state_callback_invoke(
          "sub.ask", text_value(std::to_string(i)), false);
      // The wait has a limit, so a lost answer ends in an error and not in a hang.
      answers[i] = *result.sync(10000).c_string();
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(answers, (strings{"ask=0", "ask=1", "ask=2", "ask=3"}));
  // One run per caller: no call was lost or handled twice.
  EXPECT_EQ(calls.load(), 4);
  EXPECT_NE(p->ran_on, std::this_thread::get_id());
  p->state_callback_clear();
}

TEST_F(ProxyOnTree, RefusedRegistrationKeepsTheKeyAndCountsRight) {
  const proxy_handle first = make();
  ASSERT_TRUE(first->state_callback_add("k"));

  // Held by its owner: refused, yet recorded and alive.
  const proxy_handle held = make();
  // The key is recorded even though the node refused it, so a later clear will ask for its removal
  // as well.
  EXPECT_FALSE(held->state_callback_add("k"));
  EXPECT_EQ(held->keys(), strings{"k"});
  EXPECT_EQ(held->refc_count(), 1) << "only the owner's handle";

  // Nobody holds it yet (count 0): the refusal's last release deletes it,
  // exactly once, after the key was recorded.
  auto* fresh = new test_proxy(destroyed, echo);
  fresh->proxy_state.state_init(root_node.get_state_ifc("sub"));
  // `fresh` dangles from here on. The registration holds the only reference, and dropping it takes
  // the count back to 0, so the proxy may not touch itself after that.
  EXPECT_FALSE(fresh->state_callback_add("k"));
  EXPECT_EQ(destroyed->load(), 1);

  // Accepted, the tree's reference keeps an unheld proxy until it clears.
  auto* kept = new test_proxy(destroyed, echo);
  kept->proxy_state.state_init(root_node.get_state_ifc("sub"));
  ASSERT_TRUE(kept->state_callback_add("j"));
  // At least one, since the test does not fix how many references the tree takes.
  EXPECT_GE(kept->refc_count(), 1) << "the tree's";
  EXPECT_EQ(destroyed->load(), 1);
  EXPECT_EQ(ask("sub.j"), "j=v");
  // Removing the key drops the tree's reference, the last one, so the proxy is deleted during its
  // own clear and `kept` must not be used again.
  kept->state_callback_clear();
  EXPECT_EQ(destroyed->load(), 2);
  EXPECT_EQ(ask("sub.j"), "failed: no handler");

  first->state_callback_clear();
  // Asks to remove "k" although this proxy was never accepted for it; `first` must still end with
  // just its owner's reference.
  held->state_callback_clear();
  EXPECT_EQ(first->refc_count(), 1);
  EXPECT_EQ(ask("sub.k"), "failed: no handler");
}

TEST(ProxyOnDouble, ClearAsksForEveryKeyInRegistrationOrder) {
  auto* tree = new qor_test::node_double;
  const qor_test::node_double_handle held_tree(tree);
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  const proxy_handle p(new test_proxy(destroyed, echo));
  p->proxy_state.state_init(tree);

  // "a" is given twice on purpose: keys are kept as a list, so each registration gets a removal of
  // its own.
  for (const char* key : {"a", "b", "a"}) p->state_callback_add(key);
  EXPECT_EQ(p->keys(), (strings{"a", "b", "a"}));
  // Set only now, so the registrations above were accepted and just the removals are refused.
  tree->answer = 1;  // every removal refused: the answers are not read
  p->state_callback_clear();
  EXPECT_TRUE(p->keys().empty());

  strings seen;
  for (const auto& c : tree->calls) seen.push_back(c.what + (c.flag ? " add" : " del"));
  EXPECT_EQ(seen, (strings{"manage a add", "manage b add", "manage a add", "manage a del",
                           "manage b del", "manage a del"}));
}

TEST(ProxyOnDouble, UnboundNodeThrowsOneAndRecordsNothing) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  const proxy_handle p(new test_proxy(destroyed, echo));
  // Unlike a refusal, which returns false and keeps the key, a proxy without a node throws the
  // integer 1 and records nothing. Its count is back at the owner's 1, so the failed attempt
  // leaves no reference behind.
  EXPECT_EQ(qor_test::thrown_int([&] { p->state_callback_add("a"); }), 1);
  EXPECT_TRUE(p->keys().empty());
  EXPECT_EQ(p->refc_count(), 1);
}

}  // namespace
