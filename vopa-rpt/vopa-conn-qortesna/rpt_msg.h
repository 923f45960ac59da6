#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "rpt/rpt_layer.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_msg_sink.h"

namespace vopa {

class rptMsgCall;

// Exchanges named messages (named_message.h) over a transport that keeps
// write boundaries: each message is one send, each received chunk one
// message.
//
// Held through vopa::object<rptMsg>; the service below was opened with this
// object as its sink. send, start, received and stop meet under the big
// lock; the sink's message() runs with it held, broken() after it was
// released.
class rptMsg : public rptLayer<rptMsgSink> {
 public:
  explicit rptMsg(object<rptMsgSink> sink);
  ~rptMsg() override;

  void start(object<rptTransport> transport);

  // Appends the name and the reserved 0 to `arguments` and sends the
  // message. Throws the function exception "send" without a transport
  // (before start, after stop; nothing is kept for later) and for a message
  // over named_message::max_size.
  void send(const std::string& name, netbuf& arguments);

  // A call object (rpt_msg_call.h) for the name, with empty arguments.
  rptMsgCall call(const std::string& name);

  // Disconnects the transport and tells the sink broken() once; a second
  // call does nothing.
  void stop();

  // rptTransportSink. An exception from the sink stops the endpoint.
  void received(const netbuf& message) override;
  void broken() override;
  void queue_empty() override;
};

}  // namespace vopa
