#pragma once

#include "netbuf/netbuf.h"
#include "runtime/object.h"

namespace vopa {

// The receiver of a line RPC endpoint's incoming calls.
class rpcWrapperSink {
 public:
  // The answer to one incoming call. Every call is answered exactly once:
  // a reply whose last handle goes unsent answers with an empty payload.
  class reply {
   public:
    virtual ~reply() = default;
    // Throws the function exception "send" when already sent, and the
    // transport's exception when the endpoint has no transport.
    virtual void send(const netbuf& payload) = 0;
  };

  virtual ~rpcWrapperSink() = default;
  // An incoming call. The reply may be kept and sent later from any thread.
  virtual void func(const netbuf& payload, object<reply> reply) = 0;
  // The endpoint's transport has gone.
  virtual void broken() = 0;
  // A keep-alive arrived.
  virtual void pinged() = 0;
};

}  // namespace vopa
