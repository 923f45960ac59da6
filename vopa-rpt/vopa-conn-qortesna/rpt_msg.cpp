/*
 * Sends and receives named messages over one transport, leaving the byte layout to named_message.
 * A received chunk is decoded and passed to the sink under the big lock; an exception on that path
 * leads to stop, as does a broken transport.
 */
#include "vopa-conn-qortesna/rpt_msg.h"

#include <utility>

#include "base/exception.h"
#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "vopa-conn-qortesna/named_message.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"

namespace vopa {

rptMsg::rptMsg(object<rptMsgSink> sink) : rptLayer(object<rptTransport>(), std::move(sink)) {}

rptMsg::~rptMsg() = default;

void rptMsg::start(object<rptTransport> transport) { set_lower(std::move(transport)); }

void rptMsg::send(const std::string& name, netbuf& arguments) {
  // From here on `arguments` is the finished message, also when the missing transport makes this
  // method throw. Passing it in again would append a second name.
  named_message::encode(name, arguments);
  big_lock_guard lock;
  const object<rptTransport> transport = lower();
  if (!transport) throw exception::function("send");
  transport->send(arguments);
}

rptMsgCall rptMsg::call(const std::string& name) {
  return rptMsgCall{object<rptMsg>(this), name, netbuf()};
}

void rptMsg::stop() {
  errlog("vopa::rptMsg::stop").log(0, "stop");
  object<rptTransport> transport;
  object<rptMsgSink> sink;
  {
    // Taking both handles under the lock lets only one caller disconnect the transport and notify
    // the sink.
    big_lock_guard lock;
    transport = take_lower();
    sink = take_sink();
  }
  disconnect_quietly(transport);
  if (!sink) return;
  notify_sink("vopa::rptMsg", [&] { sink->broken(); });
}

void rptMsg::received(const netbuf& message) {
  try {
    big_lock_guard lock;
    const object<rptMsgSink> receiver = sink();
    if (!receiver) return;
    named_message decoded = named_message::decode(message);
    receiver->message(object<rptMsg>(this), std::move(decoded.name), decoded.arguments);
  } catch (...) {
    stop();
  }
}

void rptMsg::broken() { stop(); }

// Nothing to resume: send hands a message on at once or throws, without queueing.
void rptMsg::queue_empty() {}

}  // namespace vopa
