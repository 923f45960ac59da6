#pragma once

#include <atomic>
#include <string>

#include "runtime/executor.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "runtime/queued_executor.h"
#include "rpc/rpc_calls.h"
#include "rpc/rpc_wrapper_sink.h"
#include "rpt/rpt_layer.h"
#include "rpt/rpt_transport.h"

namespace vopa {

// A symmetric request-reply endpoint over a message transport (one message
// per send and per received, as the packet transport keeps them):
//   call       "<number>\n<payload>"         numbers 1, 2, ... per endpoint
//   reply      "result <number>\n<payload>"
//   keep-alive "result 0\n"
// Either side may call the other. Incoming calls reach the sink's func()
// through the handler executor, never on the thread that delivered them, so
// a handler may make a blocking call of its own: its reply can still arrive.
// They reach it one at a time, in the order they arrived, whatever threads
// the executor has: a peer's commands take effect in the order it sent them.
//
// Held through vopa::object<rpcWrapper>; the owner makes it the transport's
// sink.
class rpcWrapper : public rptLayer<rpcWrapperSink> {
 public:
  // Throws the function exception "rpcWrapper" for an empty executor.
  rpcWrapper(object<rptTransport> transport, object<rpcWrapperSink> sink,
             const executor& handlers);
  ~rpcWrapper() override;

  // Registers and sends a call; returns it pending. Throws the function
  // exception "async_call" when closed, or the send's exception; the call is
  // then failed with "error".
  rpcCalls::call async_call(const netbuf& payload);
  // async_call, then waits (see rpcCall_i::wait) and returns the reply
  // payload. On a failed wait the call is failed with "timeout", so a late
  // reply is dropped.
  netbuf call(const netbuf& payload, long* timeout);
  // Sends the keep-alive; throws the function exception "ping" when closed.
  void ping();
  // The current transport (empty after broken).
  object<rptTransport> get_rptTransport();
  // Accepts calls and keep-alives again.
  virtual void clear_closed();

  // rptTransportSink.
  void received(const netbuf& message) override;
  void broken() override;
  void queue_empty() override;

 private:
  // Hands one incoming call to the sink through the handler executor.
  void take_call(const std::string& number, const netbuf& payload);
  // Drops the transport below after a malformed message or a failing sink.
  void disconnect_transport() noexcept;

  struct incoming_call;

  rpcCalls m_calls;
  // The handler executor, in arrival order.
  queued_executor m_handlers;
  bool m_closed = false;
  std::atomic<bool> m_destroying{false};
};

}  // namespace vopa
