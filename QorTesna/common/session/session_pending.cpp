// Session steps whose handling comes with the peer commands. Until then each
// says in the log that it did nothing.
#include "log/errlog.h"
#include "session/session.h"

namespace qor_tesna {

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
