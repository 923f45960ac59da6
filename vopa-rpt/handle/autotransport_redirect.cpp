/*
 * Rewrites a handle's options after a redirect, so that the next connect heads for the new place.
 * The service redirect builds its target from the old "original" before replacing that option; the
 * georeconnect only forgets the last attempt.
 */
#include "handle/autotransport_redirect.h"

#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "net/destination_list.h"
#include "net/hostport.h"
#include "transport/auto_transport.h"

namespace {

void log_line(const std::string& text) { vopa::errlog(vopa::AutoTransport::log_area).log(0, text); }

std::string option(const autotransport_& state, const char* name) {
  const auto found = state.options.find(name);
  return found == state.options.end() ? std::string() : found->second;
}

}  // namespace

std::string service_reconnect_target(const std::string& address, const std::string& original) {
  std::string host;
  std::vector<int> ports;
  try {
    vopa::get_procid(original, host, ports);
  } catch (const vopa::exception&) {
    return address;  // no port list to keep
  }
  // The first port goes through hostport::make, the others follow after commas: ports 7615 and 443
  // for "svc1" give "svc1:7615", then "svc1:7615,443".
  std::string target = vopa::hostport::make(address, ports.front());
  for (std::size_t i = 1; i < ports.size(); ++i) target += "," + std::to_string(ports[i]);
  return target;
}

void follow_service_address(autotransport_& state, const std::string& address) {
  // Must run before "original" is overwritten below, because the ports come from its old value.
  const std::string target = service_reconnect_target(address, option(state, "original"));
  log_line(vopa::format("service address [%1%]: connecting to [%2%]", address, target));
  state.options["connect"] = target;
  state.options["original"] = address;
  // These destinations would otherwise still be tried after the new one.
  state.options.erase("additional");
  state.last_attempt.clear();
}

void follow_georeconnect(autotransport_& state) { state.last_attempt.clear(); }
