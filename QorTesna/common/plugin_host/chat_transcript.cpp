/*
 * Forwards each chat line handed to the callback to the server over the session's message channel.
 * Sending runs inside notify_sink, so its outcome does not reach the plug-in.
 */
#include "plugin_host/chat_transcript.h"

#include <vector>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "runtime/notify_sink.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"

namespace qor_tesna::plugin_v4 {

chat_transcript::chat_transcript(qor_tesna::session* session, plugin_abi::session_program_ifc* program)
    : m_session(session), m_program(program) {}

std::int32_t chat_transcript::callback(xapi_in<std::string>, xapi_in<vopa::netbuf> data) {
  // A lost transcript line must not disturb the chat; the failure is
  // logged without the line.
  vopa::notify_sink("chat_live", [&] {
    vopa::object<vopa::rptMsg> service;
    if (m_session) service = m_session->msg_ch();
    // With no session or no message channel the line is dropped without an error.
    if (!service) return;
    vopa::rptMsgCall call = service->call("chat_live");
    // The server expects a list, so the single line is packed as a vector of one string.
    vopa::vopa_packet<std::vector<std::string>>::push(call.data,
                                                      std::vector<std::string>{data.get().to_string()});
    !call;
  });
  // Also reached when nothing was sent, so the caller cannot tell a lost line from a delivered
  // one.
  return 0;
}

}  // namespace qor_tesna::plugin_v4
