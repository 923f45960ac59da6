#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_msg.h"

namespace vopa {

// One named message being put together:
//
//   rptMsgCall c = endpoint->call("chat");
//   vopa_packet<std::string>::push(c.data, text);
//   !c;
struct rptMsgCall {
  object<rptMsg> msg;
  std::string name;
  netbuf data;

  // Sends the message through rptMsg::send; each call is sent once.
  void operator!();
};

}  // namespace vopa
