// Stand-ins until the peer handshake lands in its own file, which replaces
// this one: nothing is requested or accepted, handshake messages are logged
// and dropped.
#include "log/errlog.h"
#include "qor_tesna_plugin_v4_impl/session_program_ifc_imp.h"

namespace qor_tesna::plugin_v4 {

void session_program_ifc_imp::plugins_handle_message(const std::string&) {
  vopa::errlog(name.c_str()).log(0, "handshake message dropped");
}

void session_program_ifc_imp::update_pin_table() {}

void session_program_ifc_imp::send_plugin_message(const std::string&, const vopa::netbuf&) {}

}  // namespace qor_tesna::plugin_v4
