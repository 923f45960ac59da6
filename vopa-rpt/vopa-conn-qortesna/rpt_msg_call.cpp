/*
 * Hands the collected name and data to the endpoint's send, which encodes into data itself.
 */
#include "vopa-conn-qortesna/rpt_msg_call.h"

namespace vopa {

void rptMsgCall::operator!() { msg->send(name, data); }

}  // namespace vopa
