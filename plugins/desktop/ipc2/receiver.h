#pragma once

#include "netbuf/netbuf.h"
#include "runtime/executor.h"
#include "runtime/refc_obj.h"

namespace vopa::ipc2 {

// Whoever consumes the messages a listening endpoint receives. The server
// holds it by counted reference for as long as any of its connections runs.
// For one connection, message and broken come from one thread, in order.
class receiver : public virtual vopa::refc_obj_class {
 public:
  // One whole message: the payload of one frame. An exception is swallowed.
  virtual void message(const vopa::netbuf& payload) = 0;
  // The accepted connection ended (the peer closed, a read failed or a frame
  // was malformed); called once per accepted connection, never for a peer
  // that was refused. An exception is swallowed.
  virtual void broken() = 0;
  // Where the read loop of each accepted connection runs. With
  // vopa::executor::immediate() it runs on the server's own thread, so one
  // connection is served at a time and further ones wait in the backlog.
  virtual vopa::executor executor() = 0;
};

}  // namespace vopa::ipc2
