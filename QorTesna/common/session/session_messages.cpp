// Named messages from the relay's "QORMSG" service. Only "rec" does
// anything: it clears the recording through the plug-ins; any other name is
// logged with its string arguments.
#include <string>

#include "base/exception.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "session/session.h"

namespace qor_tesna {

void session::message(vopa::object<vopa::rptMsg>, std::string name, vopa::netbuf& arguments) {
  if (name == "rec") {
    m_plugins->invoke_callback("rec.clear", arguments);
    return;
  }
  std::string line = "Post message function [" + name + "]:";
  vopa::netbuf rest = arguments;
  for (;;) {
    std::string value;
    try {
      vopa::vopa_packet<std::string>::pop(rest, value);
    } catch (const vopa::exception&) {
      break;
    }
    line += " [" + value + "]";
  }
  vopa::errlog("session_message").log(0, line);
}

}  // namespace qor_tesna
