#pragma once

#include <map>
#include <string>

#include "json/element.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "packet/packet_framing.h"

// The web API's packets as the relay's side reads and writes them, for tests.
namespace webapi2_test {

inline qorjson::element json(const std::string& text) {
  qorjson::element e;
  qorjson::element::parse_json(e, text.data(), static_cast<int>(text.size()));
  return e;
}

// A framed reply: the JSON result, then the call id.
inline std::string reply_frame(unsigned long long id, const std::string& json_text) {
  vopa::netbuf body;
  json(json_text).push(body);
  vopa::vopa_packet<unsigned long long>::push(body, id);
  return vopa::packetize(body).to_string();
}

// A framed failure: the id alone.
inline std::string failure_frame(unsigned long long id) {
  vopa::netbuf body;
  vopa::vopa_packet<unsigned long long>::push(body, id);
  return vopa::packetize(body).to_string();
}

struct request {
  unsigned long long id = 0;
  std::string method;
  std::string params;  // JSON text
  bool has_session = false;
  std::map<std::string, std::string> session;
};

// Reads a framed request from the end: id, method, params size, params, and
// whatever precedes the params as the session parameters.
inline request read_request(const std::string& frame) {
  vopa::netbuf body = vopa::netbuf::from_string(frame.substr(4));
  request r;
  vopa::vopa_packet<unsigned long long>::pop(body, r.id);
  vopa::vopa_packet<std::string>::pop(body, r.method);
  int size = 0;
  vopa::vopa_packet<int>::pop(body, size);
  vopa::netbuf params(body, body.size() - size, size);
  body = vopa::netbuf(body, 0, body.size() - size);
  qorjson::element e;
  e.pop(params, false);
  r.params = e.to_javascript();
  if (!body.empty()) {
    r.has_session = true;
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(body, r.session);
  }
  return r;
}

}  // namespace webapi2_test
