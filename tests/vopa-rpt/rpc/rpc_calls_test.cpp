/*
 * Takes calls through their life in the table that numbers them: a call is added, settled once by
 * a result, a cancel or a clear, and then collected by a single wait.
 */
#include "rpc/rpc_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"

namespace {

std::string wait_error(vopa::rpcCalls::call& c, long* timeout) {
  try {
    c->wait(timeout);
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(RpcCalls, ResultSettlesOnlyPendingCalls) {
  vopa::rpcCalls calls;
  vopa::rpcCalls::call c = calls.add();
  vopa::netbuf data = vopa::netbuf::from_string("reply");
  EXPECT_TRUE(calls.result(c->number(), data, false));
  EXPECT_TRUE(data.empty());  // swapped in, not copied

  vopa::netbuf again = vopa::netbuf::from_string("late");
  EXPECT_FALSE(calls.result(c->number(), again, false));
  // No call was ever given the number 99; an unknown number is refused just like one already
  // settled.
  EXPECT_FALSE(calls.result(99, again, false));
  EXPECT_EQ(c->wait(nullptr).to_string(), "reply");
}

TEST(RpcCalls, OnlyOneWaitSucceeds) {
  vopa::rpcCalls calls;
  vopa::rpcCalls::call c = calls.add();
  vopa::netbuf data = vopa::netbuf::from_string("x");
  calls.result(c->number(), data, false);
  long no_wait = 0;
  EXPECT_EQ(c->wait(&no_wait).to_string(), "x");
  // The first wait used up the result, so a second one fails even though the call did succeed.
  EXPECT_EQ(wait_error(c, &no_wait), ":Error in 'wait'");
}

TEST(RpcCalls, FailuresCarryTheirReason) {
  vopa::rpcCalls calls;
  vopa::rpcCalls::call cancelled = calls.add();
  vopa::rpcCalls::call first = calls.add();
  vopa::rpcCalls::call second = calls.add();
  EXPECT_TRUE(calls.cancel(cancelled->number(), "timeout"));
  // Clearing reaches only calls still pending, so the cancelled one keeps its own reason,
  // "timeout".
  calls.clear();

  EXPECT_EQ(wait_error(cancelled, nullptr), "timeout");
  EXPECT_EQ(wait_error(first, nullptr), "cleared");
  EXPECT_EQ(wait_error(second, nullptr), "cleared");
  vopa::netbuf data;
  EXPECT_FALSE(calls.result(first->number(), data, false));
  EXPECT_EQ(calls.add()->number(), 4u);  // numbers are never reused
}

}  // namespace
