// Session steps whose handling comes with the status machine. Until then
// each says in the log that it did nothing.
#include "log/errlog.h"
#include "session/session.h"

namespace qor_tesna {

void session::channel_status(std::string text) {
  if (m_config) m_config->set("connection.channel_status", text);
  log("channel status not handled in this build: " + text);
}

void session::keepalive() { log("keep-alive not available in this build"); }

void session::check_connection() { log("link check not available in this build"); }

void session::channel_reinit() { log("channel re-initialisation not handled in this build"); }

}  // namespace qor_tesna
