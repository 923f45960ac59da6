// Session steps whose handling comes with the server requests and the peer
// commands. Until then each says in the log that it did nothing.
#include "log/errlog.h"
#include "session/session.h"

namespace qor_tesna {

void session::func(const vopa::netbuf&, vopa::object<vopa::rpcWrapperSink::reply>) {
  // The reply, unsent, answers the server with an empty payload.
  log("server request not handled in this build");
}

void session::message(vopa::object<vopa::rptMsg>, std::string name, vopa::netbuf&) {
  log("message not handled in this build: " + name);
}

void session::received_channel(int sub_channel, const vopa::netbuf& data) {
  if (sub_channel != -1) {
    m_plugins->received_channel(sub_channel, data);
    return;
  }
  log("peer command not handled in this build");
}

void session::schedule_handle_command(const std::string& command) {
  log("peer command not available in this build: " + command);
}

}  // namespace qor_tesna
