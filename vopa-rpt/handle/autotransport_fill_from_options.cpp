/*
 * Turns a map of named options into calls of the handle's setters. Six connection parameters
 * travel together as one encoded text; the others go to setters of their own, and unknown keys are
 * ignored. An exception ends the work silently, with the settings made so far left in place.
 */
#include "handle/autotransport_fill_from_options.h"

#include <set>

#include "handle/autotransport_options.h"
#include "http/cgi_params.h"
#include "riro/lang_pactx.h"

namespace {

using option_map = std::map<std::string, std::string>;

// Null means missing, so an option that is present but empty still reaches its setter. The pointer
// refers into the map.
const std::string* find(const option_map& options, const char* key) {
  const auto found = options.find(key);
  return found == options.end() ? nullptr : &found->second;
}

// The names of a braced list; none when the text is no such list.
std::set<std::string> listed_names(const std::string& text) {
  std::set<std::string> names;
  try {
    riro::lang_pactx context(text);
    riro::lang_pop_list(context, names);
  } catch (...) {
    // A list that breaks off halfway counts as no names, not as the part already read.
    names.clear();
  }
  return names;
}

void ignore_transports(autotransport* handle, const std::string& value) {
  // Set whenever the option is present, even if its list is empty or unreadable.
  autotransport_set_no_read_options(handle, 1);
  const std::set<std::string> names = listed_names(value);
  // One name is enough to switch off the whole group: a list holding just wininet-http also rules
  // out wininet-https and wininet-html.
  if (names.count("wininet-https") || names.count("wininet-http") || names.count("wininet-html"))
    autotransport_set_no_wininet(handle, 1);
  if (names.count("httpt-direct") || names.count("https-proxy"))
    autotransport_set_no_oldhttp(handle, 1);
}

}  // namespace

void autotransport_fill_from_options(autotransport* handle, const option_map& given) {
  try {
    option_map options = given;
    // Inserts an empty entry when the key is missing, so missing and empty both get the default;
    // hence the copy of the caller's map.
    std::string& ports = options["httpt_port"];
    if (ports.empty()) ports = "7615,443,80";

    option_map raw;
    for (const char* key : {"boost", "connect_timeout", "retry", "retry_interval", "hint", "mtu"})
      if (const std::string* value = find(options, key)) raw[key] = *value;
    // With retry 3 and mtu 1400 this gives mtu=1400&retry=3, in the map's key order.
    const std::string text = vopa::cgi_get_param(raw, vopa::urlencode_strict);
    if (!text.empty())
      autotransport_set_raw_parameters(handle, text.data(), static_cast<int>(text.size()));

    if (const std::string* value = find(options, "connect"))
      autotransport_set_target(handle, value->c_str());
    if (const std::string* value = find(options, "additional_servers"))
      autotransport_set_additional_targets(handle, value->c_str());
    autotransport_set_ports(handle, ports.c_str());
    if (const std::string* value = find(options, "http_proxy"))
      autotransport_set_http_proxy(handle, value->c_str());
    if (const std::string* value = find(options, "http_proxy_pac"))
      autotransport_set_http_proxy_pac(handle, value->c_str());
    const std::string* user = find(options, "http_proxy_user");
    const std::string* password = find(options, "http_proxy_password");
    // A user without a password entry is dropped; an empty password counts as given.
    if (user && password) autotransport_set_http_proxy_account(handle, user->c_str(), password->c_str());
    if (const std::string* value = find(options, "force"))
      autotransport_set_force_transport(handle, value->c_str());
    if (const std::string* value = find(options, "product"))
      autotransport_set_product(handle, value->c_str());
    // Presence alone decides: a value of "0" also switches it on.
    if (find(options, "http")) autotransport_set_http(handle, 1);
    if (find(options, "https")) autotransport_set_https(handle, 1);
    if (const std::string* value = find(options, "ignore_transports"))
      ignore_transports(handle, *value);
  } catch (...) {
  }
}
