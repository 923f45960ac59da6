/*
 * Builds the text head that opens a multiplexer stream. text() first settles whether georeconnect
 * is offered, since that decides whether the last public IP goes in, then appends the headers that
 * apply to the fields set. Field values pass through add_line, which refuses line breaks, so a
 * value cannot add headers of its own.
 */
#include "mux/mux_request.h"

#include <cctype>

#include "base/exception.h"
#include "base/fmt.h"
#include "base/ip_address.h"
#include "conn/additional_servers.h"
#include "conn/lb_server.h"
#include "conn/relay_target.h"
#include "log/errlog.h"

namespace vopa {
namespace {

const char log_area[] = "MUXV";

void add_line(std::string& text, const char* name, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) {
    exception e = exception::function("mux_request");
    e.stream() << " (line break in " << name << ")";
    throw e;
  }
  text += name;
  text += ": ";
  text += value;
  text += "\r\n";
}

// "server1" matches, "server" and "serverx" do not; the size test keeps target[6] in range.
bool is_server_address(const std::string& target) {
  return target.size() >= 7 && target.compare(0, 6, "server") == 0 &&
         std::isdigit(static_cast<unsigned char>(target[6]));
}

}  // namespace

bool mux_request::offers_georeconnect() const {
  errlog log(log_area);
  if (!georeconnect_allowed) {
    log.log(0, "georeconnect is disabled");
    return false;
  }
  int server = 0;
  // extract_lb_server takes a modifiable string, so it gets a copy and target stays whole for the
  // checks below.
  std::string host = target;
  if (extract_lb_server(server, host)) {
    log.log(0, format("not using georeconnect, target [%1%] is a LB server address", target));
    return false;
  }
  if (target.find('*') == std::string::npos) {
    log.log(0, format("not using georeconnect, target [%1%] has no wildcard", target));
    return false;
  }
  if (is_server_address(target)) {
    log.log(0, format("not using georeconnect, target [%1%] is a server address", target));
    return false;
  }
  return true;
}

std::string mux_request::text() {
  std::string text = "MUXV2 / HTTP/1.0\r\nConnection-Data: 1\r\nUdp-Service-Access: 1\r\n";
  // The answer overwrites the permission: after a refusal, a second call on this object is refused
  // too.
  georeconnect_allowed = offers_georeconnect();
  if (georeconnect_allowed) {
    std::string ip = my_saved_ip(original);
    // A saved address that is not an IP, or is empty, goes out as "?", so the header is still
    // present.
    if (!ip_address::is_ip(ip)) ip = "?";
    add_line(text, "Check-Last-Public-Ip", ip);
    errlog(log_area).log(0,
                         format("sending last public IP [%1%] to be checked for georeconnect", ip));
  }
  if (!service_address.empty()) add_line(text, "Service-Address", service_address);
  long long number = 0;
  std::string service;
  std::string rest = additional;
  if (parse_additional(number, service, rest)) add_line(text, "Service", service);
  add_line(text, "Connection-Target-Original", original);
  add_line(text, "Connection-Target", target);
  if (!connection_service.empty()) {
    add_line(text, "Connection-Service", connection_service);
    // This header depends on both other fields: no_reverse_proxy sends nothing unless
    // connection_service and service_address are set.
    if (!service_address.empty() && no_reverse_proxy) {
      add_line(text, "Connection-No-Reverse-Proxy", "1");
    }
  }
  text += "Lb-Support: 1\r\n\r\n";
  return text;
}

}  // namespace vopa
