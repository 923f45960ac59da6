/*
 * Turns the relay's parsed answer head into one mux_response value. Acceptance is settled first,
 * from the status and the "Protocol" field, and the remaining fields are filled only for an
 * accepted answer. The grid entries come out of a base64 packed map, the others are taken as text
 * or checked as numbers. A throw on the way leaves the caller with no half-filled result.
 */
#include "mux/mux_response.h"

#include <vector>

#include "base/exception.h"
#include "base/number_text.h"
#include "base/strings.h"
#include "conn/relay_target.h"
#include "net/hostport.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "text/base64.h"

namespace vopa {
namespace {

std::string entry(const std::map<std::string, std::string>& map, const char* name) {
  const auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

std::map<std::string, std::string> decode_connection_data(std::string text) {
  if (text.empty()) throw exception::function("connection_data");
  riro::decode_base64(text, riro::base64_encoding);
  std::map<std::string, std::string> data;
  vopa_packet<std::map<std::string, std::string>>::pop(text, data);
  return data;
}

// "1" gives 1, while "2" is out of range and gives -1, the same as text that is no decimal number.
// A bad value therefore counts as unknown and does not fail the response.
int read_service_here(const std::string& field) {
  long long value = 0;
  if (!scan_decimal(field, value) || value < 0 || value > 1) return -1;
  return static_cast<int>(value);
}

// Only the first port of the list is used: "5000,5001" yields port 5000. An empty address or an
// empty list means no UDP destination and is no error.
std::string read_udp_destination(const riro::http& head) {
  const std::string address = head.get_field("Udp-Service-Address");
  const std::vector<std::string> ports = riro::split(",", head.get_field("Udp-Service-Ports"));
  if (address.empty() || ports.empty()) return "";
  long long port = 0;
  if (!scan_decimal(ports.front(), port) || port < 0 || port > 65535) {
    throw exception::function("udp_destination");
  }
  return hostport::make(address, static_cast<int>(port));
}

}  // namespace

mux_response mux_response::read(const riro::http& head) {
  mux_response r;
  r.accepted = head.status >= 200 && head.status <= 299 && head.get_field("Protocol") == "MUXV2";
  // Set before the early return, because a 503 is never accepted and the caller must still tell it
  // from other refusals.
  r.full = head.status == 503;
  if (!r.accepted) return r;
  r.connection_data = decode_connection_data(head.get_field("Connection-Data"));
  r.grid_id = entry(r.connection_data, "grid_id");
  r.grid_name = entry(r.connection_data, "grid_name");
  r.tv_protocol = entry(r.connection_data, "tv_protocol");
  r.key_cs = entry(r.connection_data, "key_cs");
  r.additional = head.get_field("Additional");
  r.server = get_server_from_serverfield(head.get_field("Server"));
  r.public_ip = head.get_field("Public-Ip");
  r.georeconnect = head.get_field("Georeconnect");
  r.service_address = head.get_field("Service-Address");
  r.service_ports = head.get_field("Service-Ports");
  r.service_here = read_service_here(head.get_field("Service-Here"));
  r.udp_destination = read_udp_destination(head);
  return r;
}

}  // namespace vopa
