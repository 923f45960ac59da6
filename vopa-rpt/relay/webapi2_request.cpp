/*
 * Serialises one web API request; the params get a buffer of their own so that their size can be
 * measured.
 */
#include "relay/webapi2_request.h"

#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa::webapi2 {

netbuf request_body(const std::map<std::string, std::string>* session_params,
                    const qorjson::element& params, const std::string& method) {
  netbuf body;
  if (session_params) vopa_packet<std::map<std::string, std::string>>::push(body, *session_params);
  netbuf encoded;
  params.push(encoded);
  // The size is read before the push, so it leaves out the int's own bytes.
  vopa_packet<int>::push(encoded, encoded.size());
  body.append_move(encoded);
  vopa_packet<std::string>::push(body, method);
  return body;
}

}  // namespace vopa::webapi2
