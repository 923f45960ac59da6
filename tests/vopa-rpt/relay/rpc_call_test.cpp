/*
 * Tests the table that matches replies to pending remote calls by id. Adding a call appends an id
 * to the request and returns a future; a reply carrying the same id at its end completes that
 * future with the payload in front. The tests play the server by building replies from the ids
 * they were given, then read each future through state. Calls can also end by fail, by clean or by
 * destruction of the table, and whichever result comes first stays.
 */
#include "relay/rpc_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/exception_text.h"

namespace {

using vopa::fut;
using vopa::netbuf;

// The id the table appended to a request.
unsigned long long id_of(netbuf request) {
  // The request is taken by value because pop removes the id from the buffer it reads.
  unsigned long long id = 0;
  vopa::vopa_packet<unsigned long long>::pop(request, id);
  return id;
}

netbuf reply(const std::string& payload, unsigned long long id) {
  netbuf r = netbuf::from_string(payload);
  vopa::vopa_packet<unsigned long long>::push(r, id);
  return r;
}

// "value:<payload>", "error:<text>" or "pending".
std::string state(const fut<netbuf>& f) {
  // The failure is looked for first because get also throws while the future is unset; without
  // this check a failed call would be reported as pending.
  if (const vopa::exception* e = f.try_exception()) return "error:" + e->description();
  try {
    return "value:" + f.get().to_string();
  } catch (const vopa::exception&) {
    return "pending";
  }
}

struct table {
  // Declared before calls, which holds a pointer to it: members are destroyed in reverse order, so
  // the mutex outlives the table.
  vopa::rec_mutex mutex;
  std::unique_ptr<vopa::rpc_call> calls = std::make_unique<vopa::rpc_call>(&mutex);

  fut<netbuf> add(unsigned long long* id) {
    netbuf request = netbuf::from_string("req");
    fut<netbuf> f = calls->add(request, id);
    EXPECT_EQ(id_of(request), *id);
    return f;
  }
};

TEST(RpcCall, IdsStartAtOneGoUpAndAreNotResetByClean) {
  table t;
  std::vector<unsigned long long> ids;
  // The pointer into the vector is used only during the add call, so a later reallocation does no
  // harm.
  for (int i = 0; i < 3; ++i) t.add(&ids.emplace_back());
  t.calls->clean("broken");
  t.add(&ids.emplace_back());
  EXPECT_EQ(ids, (std::vector<unsigned long long>{1, 2, 3, 4}));

  // The id is the request's last field, after what the owner put there.
  netbuf request = netbuf::from_string("abc");
  // Four ids were handed out above, so this call gets 5, written as the byte 05 followed by its
  // byte count 01.
  t.calls->add(request);
  EXPECT_EQ(request.to_string(), std::string("abc\x05\x01", 5));
}

TEST(RpcCall, RepliesCompleteTheirCallsOnceAndStrayOnesChangeNothing) {
  table t;
  unsigned long long a = 0, b = 0, c = 0;
  fut<netbuf> fa = t.add(&a), fb = t.add(&b), fc = t.add(&c);

  struct step {
    netbuf packet;
    std::string a, b, c;
  };
  // The ids are a=1, b=2 and c=3, and the states build up from row to row. A reply with no payload
  // is not an empty value: it fails the call with an exception described as ":".
  const std::vector<step> steps = {
      {reply("x", 99), "pending", "pending", "pending"},      // never issued
      {reply("hello", b), "pending", "value:hello", "pending"},
      {reply("again", b), "pending", "value:hello", "pending"}, // already answered
      {reply("", a), "error::", "value:hello", "pending"},      // the id alone
  };
  for (const step& s : steps) {
    netbuf packet = s.packet;
    t.calls->received(packet);
    EXPECT_EQ(state(fa), s.a);
    EXPECT_EQ(state(fb), s.b);
    EXPECT_EQ(state(fc), s.c);
  }

  // Too short for an id: the reader's exception, and c still waits for its reply.
  for (const std::string& bad : {std::string(), std::string("\x01", 1), std::string("\x05\x02", 2)}) {
    netbuf packet = netbuf::from_string(bad);
    EXPECT_EQ(qor_test::failure_of([&] { t.calls->received(packet); }), "error parsing packet");
  }
  netbuf last = reply("late", c);
  t.calls->received(last);
  EXPECT_EQ(state(fc), "value:late");
}

TEST(RpcCall, ACallCompletedElsewhereTakesNoSecondResult) {
  table t;
  unsigned long long id = 0;
  fut<netbuf> f = t.add(&id);
  // The returned future shares its state with the table's entry, so setting it here completes the
  // call while the table may still get a reply for it.
  f.set(netbuf::from_string("first"));
  netbuf packet = reply("second", id);
  EXPECT_NO_THROW(t.calls->received(packet));
  EXPECT_EQ(state(f), "value:first");
}

TEST(RpcCall, CleanFailsEveryCallLowestIdFirstAndEmptiesTheTable) {
  table t;
  t.calls->clean("broken");  // empty: nothing happens

  std::vector<std::string> order;
  std::vector<fut<netbuf>> calls;
  std::vector<unsigned long long> ids(3);
  for (int i = 0; i < 3; ++i) calls.push_back(t.add(&ids[i]));
  // Subscribed in reverse, so the order seen is the table's own.
  struct note {
    std::vector<std::string>* order;
    std::string name;
  };
  // The notes are held by pointer so that the addresses given to add_notify stay valid while the
  // vector grows.
  std::vector<std::unique_ptr<note>> notes;
  for (int i = 2; i >= 0; --i) {
    notes.push_back(std::make_unique<note>(note{&order, std::to_string(ids[i])}));
    bool failed = false;
    calls[i].add_notify(
        xapi_fut_notify{notes.back().get(), [](void*) {},
                        [](void* n, const char* text) {
                          auto* self = static_cast<note*>(n);
                          self->order->push_back(self->name + ":" + text);
                        }},
        nullptr, nullptr, failed);
  }
  calls[1].set(netbuf::from_string("done"));  // completed already: skipped quietly
  t.calls->clean("broken");
  EXPECT_EQ(order, (std::vector<std::string>{"1:broken", "3:broken"}));

  // Clean has removed the entry, so a reply for id 1 is now a stray one and the error stands.
  netbuf late = reply("late", ids[0]);
  t.calls->received(late);
  EXPECT_EQ(state(calls[0]), "error:broken");
}

TEST(RpcCall, FailEndsOneCallAndDestructionClearsTheRest) {
  table t;
  unsigned long long a = 0, b = 0;
  fut<netbuf> fa = t.add(&a), fb = t.add(&b);
  t.calls->fail(a, vopa::exception("broken"));
  t.calls->fail(a, vopa::exception("again"));  // no longer pending
  EXPECT_EQ(state(fa), "error:broken");
  EXPECT_EQ(state(fb), "pending");
  // Destroying the table fails what is still pending with "clearing", so no holder of a future is
  // left waiting.
  t.calls.reset();
  EXPECT_EQ(state(fb), "error:clearing");
}

}  // namespace
