/*
 * Asks the server for a list of plug-ins and passes the entries of its reply to the sink as string
 * maps. The caller supplies module, interface and locale; platform and system flavor are filled in
 * here.
 */
#include "relay/plugins_list_channel.h"

#include "base/exception.h"
#include "os/platform_identity.h"
#include "os/system_names.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa {

std::string plugins_list::proto() { return "PLUGINS_LIST"; }

netbuf plugins_list::list(const std::string& module, const std::string& plugin_interface,
                          const std::string& language, const std::string& country) {
  netbuf message;
  // All the fields are strings, so swapping two pushes would still compile but change the
  // request's meaning; the reader gets them from "list" and module down to country.
  vopa_packet<std::string>::push(message, country);
  vopa_packet<std::string>::push(message, language);
  vopa_packet<std::string>::push(message, os_flavor());
  vopa_packet<std::string>::push(message, plugin_interface);
  vopa_packet<std::string>::push(message, platform());
  vopa_packet<std::string>::push(message, module);
  vopa_packet<std::string>::push(message, "list");
  return message;
}

void plugins_list::received(netbuf& packet, plugins_list* sink) {
  if (!sink) throw exception::function("received");
  std::string command;
  vopa_packet<std::string>::pop(packet, command);
  if (command != "list") return;
  std::vector<std::map<std::string, std::string>> entries;
  vopa_packet<std::vector<std::map<std::string, std::string>>>::pop(packet, entries);
  sink->list_received(entries);
}

}  // namespace vopa
