/*
 * Turns a configured setting or the proxy environment variables into one address each for HTTP and
 * HTTPS. Environment values are cut down to host and optional port, validated, and joined into the
 * text form a configured setting has, so one parser in http_proxy_detect serves both. The account
 * lookup reads the variables again and matches on the finished address, because their credentials
 * are left out of that text.
 */
#include "net/proxy_detect.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "log/errlog.h"
#include "base/fmt.h"
#include "base/tokens.h"
#include "base/url_encoding.h"

namespace vopa {
namespace {

const char log_area[] = "AutoTransport";

bool is_port(const std::string& text) {
  // Five digits at most keep atoi within 99999, so it cannot overflow; the range test below then
  // refuses 0 and 65536.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535;
}

// One proxy environment value: the address ("host" or "host:port", empty
// when the value does not name a usable proxy) and the credentials before
// it ("user:password", still percent-encoded; empty when none).
struct env_proxy {
  std::string address;
  std::string userinfo;
};

// Userinfo is written before the address is checked, so it means something only when the returned
// address is not empty. With the scheme gone, user:pw@host:3128/ loses its slash, then splits into
// userinfo user:pw and address host:3128.
std::string proxy_address_from_env(const char* raw, std::string* userinfo = nullptr) {
  if (!raw) return {};
  std::string text(raw);
  std::size_t scheme = text.find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  text = text.substr(0, text.find_first_of("/?#"));
  // Credentials ("user:password@") are not part of a proxy setting; the
  // authenticator asks for them (http_proxy_account_from_environment).
  std::size_t at = text.rfind('@');
  if (at != std::string::npos) {
    if (userinfo) *userinfo = text.substr(0, at);
    text.erase(0, at + 1);
  }
  // A semicolon or equals sign would later be taken for a separator of the joined setting, so a
  // value holding one is refused.
  for (unsigned char c : text)
    if (c <= ' ' || c >= 0x7f || c == ';' || c == '=' || c == '@' || c == ',') return {};

  std::string host = text;
  std::size_t bracket = text.rfind(']');
  std::size_t colon = text.rfind(':');
  if (!text.empty() && text[0] == '[') {
    // Refuses a missing closing bracket and the empty pair [], whose closing bracket sits at index
    // 1.
    if (bracket == std::string::npos || bracket < 2) return {};
    host = text.substr(0, bracket + 1);
    if (bracket + 1 < text.size()) {
      if (text[bracket + 1] != ':' || !is_port(text.substr(bracket + 2))) return {};
    }
  } else if (colon != std::string::npos) {
    if (text.find(':') != colon) return {};  // an IPv6 literal needs brackets
    host = text.substr(0, colon);
    if (!is_port(text.substr(colon + 1))) return {};
  }
  if (host.empty()) return {};
  // Colons and brackets pass only in a host that opens with a bracket.
  for (char c : host) {
    bool name_char = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                     c == '_' || (host[0] == '[' && (c == ':' || c == '[' || c == ']'));
    if (!name_char) return {};
  }
  return text;
}

env_proxy first_set_proxy(const environment_reader& getenv, const char* lower, const char* upper) {
  env_proxy found;
  found.address = proxy_address_from_env(getenv(lower), &found.userinfo);
  if (found.address.empty()) {
    // A refused lower-case value may have left its credentials here; they must not be paired with
    // the upper-case address.
    found.userinfo.clear();
    found.address = proxy_address_from_env(getenv(upper), &found.userinfo);
  }
  if (found.address.empty()) found.userinfo.clear();
  return found;
}

std::string first_set(const environment_reader& getenv, const char* lower, const char* upper) {
  return first_set_proxy(getenv, lower, upper).address;
}

void with_default_port(std::string& address) {
  if (!address.empty() && address.find(':') == std::string::npos) address += ":8080";
}

}  // namespace

std::string http_proxy_setting(std::string http, std::string https) {
  // Two empty proxies are equal too and give an empty setting.
  if (http == https) return http;
  return stringify("http=", http, ";https=", https);
}

std::string http_proxy_setting_from_environment(const environment_reader& getenv) {
  std::string setting;
  std::string http = first_set(getenv, "http_proxy", "HTTP_PROXY");
  std::string https = first_set(getenv, "https_proxy", "HTTPS_PROXY");
  if (!http.empty()) setting = "http=" + http;
  if (!https.empty()) {
    // With only an HTTPS proxy b:2 the result is https=b:2, without a leading separator.
    if (!setting.empty()) setting += ";";
    setting += "https=" + https;
  }
  return setting;
}

bool http_proxy_account_from_environment(const environment_reader& getenv, const std::string& proxy,
                                         std::string& user, std::string& password) {
  for (const auto& [lower, upper] : {std::pair{"https_proxy", "HTTPS_PROXY"}, std::pair{"http_proxy", "HTTP_PROXY"}}) {
    env_proxy found = first_set_proxy(getenv, lower, upper);
    // http_proxy_detect adds the same default port, so a value naming just host matches host:8080.
    with_default_port(found.address);
    if (found.address != proxy || found.userinfo.empty()) continue;
    // Splitting before decoding keeps a percent-encoded colon inside the user name. Without a
    // colon, the whole text is the user and the password becomes empty.
    const std::size_t colon = found.userinfo.find(':');
    std::string named = urldecode(found.userinfo.substr(0, colon), false);
    // A value such as :pw@host names no user, so the search goes on to the next pair.
    if (named.empty()) continue;
    user = std::move(named);
    password = colon == std::string::npos ? std::string() : urldecode(found.userinfo.substr(colon + 1), false);
    return true;
  }
  return false;
}

void http_proxy_detect(bool& from_system, std::string& http_proxy, std::string& https_proxy,
                       std::string& pac, std::string /*destination*/, std::string setting,
                       std::string pac_setting) {
  // The lambda converts to environment_reader but not to a string, which selects the other
  // overload instead of calling this one again.
  http_proxy_detect(from_system, http_proxy, https_proxy, pac, std::move(setting),
                    std::move(pac_setting), [](const char* name) { return std::getenv(name); });
}

void http_proxy_detect(bool& from_system, std::string& http_proxy, std::string& https_proxy,
                       std::string& pac, std::string setting, std::string pac_setting,
                       const environment_reader& getenv) {
  errlog log(log_area);
  from_system = false;
  try {
    if (!setting.empty()) log.log(0, format("custom HTTP proxy [%1%]", setting));
    if (!pac_setting.empty()) {
      log.log(0, format("custom PAC [%1%]", pac_setting));
      pac = pac_setting;
    }
    // Either explicit setting, even a PAC alone, keeps the environment from being read.
    if (setting.empty() && pac_setting.empty()) {
      setting = http_proxy_setting_from_environment(getenv);
      from_system = !setting.empty();
    }
    if (!setting.empty()) {
      log.log(0, format("Resolving HTTP proxy setting: [%1%]", setting));
      std::string http, https;
      std::vector<std::string> entries;
      get_tokens(&entries, setting, ';');
      for (const std::string& entry : entries) {
        std::vector<std::string> pieces;
        get_tokens(&pieces, entry, '=');
        // A bare address is stored as the HTTP proxy and reaches HTTPS through the fallback
        // further down. From http=a:1;https=b:2 each side gets its own; when a scheme is repeated,
        // the last entry wins.
        if (pieces.size() == 1) {
          http = pieces[0];
        } else if (pieces.size() == 2) {
          if (pieces[0] == "http") http = pieces[1];
          else if (pieces[0] == "https") https = pieces[1];
        }
      }
      if (http.empty() && https.empty()) http = setting;
      with_default_port(http);
      with_default_port(https);
      http_proxy = http;
      https_proxy = https;
    }
    // One known proxy serves both schemes: https=b:2 alone yields b:2 twice. If no setting was
    // found, this works on the values the caller passed in.
    if (http_proxy.empty()) http_proxy = https_proxy;
    if (https_proxy.empty()) https_proxy = http_proxy;
    if (!http_proxy.empty()) log.log(0, format("HTTP proxy: %1%", http_proxy));
    if (!https_proxy.empty()) log.log(0, format("HTTPS proxy: %1%", https_proxy));
  } catch (...) {
    // Detection is advisory: a failure means no proxy beyond what was found.
  }
}

}  // namespace vopa
