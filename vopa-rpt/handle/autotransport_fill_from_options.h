#pragma once

#include <map>
#include <string>

#include "handle/autotransport.h"

// Hands the connection keys of an options map to the handle through its
// setters (which take the big lock each); other keys are left out and the
// map is only read:
// - "httpt_port", "7615,443,80" when absent or empty;
// - "boost", "connect_timeout", "retry", "retry_interval", "hint" and "mtu"
//   unchanged, through autotransport_set_raw_parameters;
// - "connect", "additional_servers", "http_proxy", "http_proxy_pac", the
//   proxy account (only with both "http_proxy_user" and
//   "http_proxy_password"), "force" and "product" to their setters;
// - "http" and "https", whatever their value, switch those flags on;
// - "ignore_transports" sets "noreadopt", and a braced list of names
//   (`{ "wininet-http" https-proxy }`) "nowininet" for any of
//   "wininet-https", "wininet-http" and "wininet-html" and "nooldhttp" for
//   "httpt-direct" or "https-proxy".
void autotransport_fill_from_options(autotransport* handle,
                                     const std::map<std::string, std::string>& options);
