#pragma once

#include <functional>
#include <string>

namespace vopa {

// Joins the configured HTTP and HTTPS proxies into one setting string:
// the address alone when both are equal, else "http=<a>;https=<b>".
std::string http_proxy_setting(std::string http, std::string https);

// Reads a process environment through `getenv` (null for an unset name).
using environment_reader = std::function<const char*(const char*)>;

// The proxy setting that the environment names through http_proxy or
// HTTP_PROXY and https_proxy or HTTPS_PROXY (lower case first), in the same
// "http=host:port;https=host:port" form as http_proxy_setting. Values may be
// URLs such as "http://user:pw@host:3128/"; credentials are dropped, and an
// unreadable value (no host, bad characters, port outside 1..65535) is
// ignored. Empty when the environment names no usable proxy.
std::string http_proxy_setting_from_environment(const environment_reader& getenv);

// The account that the environment's proxy setting carries for `proxy`
// ("host:port", as the proxy detection gives it): the percent-decoded user
// and password of a value such as "http://user:pw@host:3128/" whose address
// (with port 8080 when it names none) is `proxy`; the HTTPS variables
// (https_proxy, then HTTPS_PROXY) before the HTTP ones, each pair read as
// http_proxy_setting_from_environment reads it. False, with both left
// alone, when no such value names a user.
bool http_proxy_account_from_environment(const environment_reader& getenv, const std::string& proxy,
                                         std::string& user, std::string& password);

// Works out the HTTP and HTTPS proxy addresses ("host:port", empty for none)
// from `setting`, or, when neither `setting` nor `pac_setting` is given, from
// the process environment; `from_system` tells whether the environment
// supplied them. A PAC setting is copied to `pac`, never evaluated.
// `destination` is not used. Never throws.
void http_proxy_detect(bool& from_system, std::string& http_proxy, std::string& https_proxy,
                       std::string& pac, std::string destination, std::string setting,
                       std::string pac_setting);

// As above, reading the environment through `getenv`.
void http_proxy_detect(bool& from_system, std::string& http_proxy, std::string& https_proxy,
                       std::string& pac, std::string setting, std::string pac_setting,
                       const environment_reader& getenv);

}  // namespace vopa
