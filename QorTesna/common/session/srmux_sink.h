#pragma once

#include <string>

#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_srmux_sink.h"

namespace qor_tesna {

class session;

// What the session decides when the relay names the address of its service
// during the multiplexer handshake. One sink per multiplexer, owned by it.
class qor_tesna_srmux_sink : public vopa::rptSRMuxSink {
 public:
  // query_only: the connect parameters held a query address and no hint,
  // so the relay's answer is where the session is to go.
  qor_tesna_srmux_sink(vopa::object<session> owner, bool query_only);

  // Stores the address as the session's destination (when it passes the
  // server-name check against the original destination), tells the user
  // interface, and answers whether to reconnect there (query_only).
  bool service_address(const std::string& address, const std::string& httpt_port) override;

 private:
  vopa::object<session> m_session;
  bool m_query_only;
};

}  // namespace qor_tesna
