#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "runtime/object.h"

namespace vopa {

class rptMsg;

// The receiver of a named-message endpoint (rpt_msg.h). Both run under the
// big lock.
class rptMsgSink {
 public:
  virtual ~rptMsgSink() = default;
  // The endpoint has stopped; no message follows.
  virtual void broken() = 0;
  // One message; `arguments` holds what the sender pushed, to be popped in
  // reverse. An exception stops the endpoint.
  virtual void message(object<rptMsg> endpoint, std::string name, netbuf& arguments) = 0;
};

}  // namespace vopa
