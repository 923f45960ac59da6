/*
 * Takes the service address named by the relay, checks it against the original destination, makes
 * it the session's new destination and tells the user interface. A refused address returns before
 * anything is written, so the configuration stays as it was.
 */
#include "session/srmux_sink.h"

#include <utility>

#include "base/fmt.h"
#include "conn/server_name.h"
#include "log/errlog.h"
#include "net/hostport.h"
#include "runtime/notify_sink.h"
#include "session/session.h"

namespace qor_tesna {

qor_tesna_srmux_sink::qor_tesna_srmux_sink(vopa::object<session> owner, bool query_only)
    : m_session(std::move(owner)), m_query_only(query_only) {}

bool qor_tesna_srmux_sink::service_address(const std::string& address,
                                           const std::string& httpt_port) {
  session& s = *m_session;
  vopa::refc_obj<configuration_i> config = s.config();
  // The address comes from the network: it may only move the session within
  // the relay domain of the destination it was given.
  const std::string original = config->get("connect_params.original");
  if (!vopa::server_name_allowed(address, original)) {
    vopa::errlog(s.name().c_str())
        .log(0, vopa::format("refusing service address [%1%] for [%2%]", address, original));
    return false;
  }
  const vopa::hostport split = vopa::hostport::parse(address, 0);
  const std::string destination = vopa::hostport::make(split.host, split.port);
  // The new destination also replaces "original", so a later service address is checked against
  // this one.
  config->set("connect_params.original", destination);
  config->set("connect_params.connect", destination);
  config->erase("connect_params.additional");
  config->erase("connect_params.query_address");
  // The interface gets the address as received, not the host and port rebuilt above.
  vopa::notify_sink(s.name().c_str(),
                    [&] { s.callback()->cb_service_address({address, httpt_port}); });
  return m_query_only;
}

}  // namespace qor_tesna
