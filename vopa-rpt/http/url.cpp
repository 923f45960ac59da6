/*
 * Takes a URL's text apart into public fields and builds text from them again. The constructor
 * cuts from the front: scheme, then host and port, and the cgi helpers get what remains. The
 * writing methods read the fields at each call, and since a caller may have set protocol directly,
 * it is sanitized again wherever it is compared or written.
 */
#include "http/url.h"

#include "base/number_text.h"

namespace vopa {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return url_encoding_detail::is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// A host with a ':' (an IPv6 address, or whatever a bracketed host held)
// is written in brackets; bare, its ':' would read as the port's.
bool needs_brackets(const std::string& host) { return host.find(':') != std::string::npos; }

// Ports outside 1..65535 cannot be connected to; they count as none.
unsigned int read_port(const std::string& text) {
  const auto value = destringify<unsigned long long>(text);
  // Compared in the wide type before narrowing; 4294967376 would otherwise turn into port 80.
  return value <= 65535 ? static_cast<unsigned int>(value) : 0;
}

}  // namespace

url::url(const std::string& text) {
  std::string rest = text;
  const std::size_t scheme_end = rest.find("://");
  if (rest.size() > 2 && scheme_end != std::string::npos) {
    bool valid = true;
    for (std::size_t i = 0; i < scheme_end; ++i) valid = valid && is_scheme_char(rest[i]);
    if (valid) {
      protocol = sanitize_protocol(rest.substr(0, scheme_end));
      rest.erase(0, scheme_end + 3);
    }
  }
  if (!protocol.empty()) {
    // The end is sought before decoding, so an escaped '/' cannot end the host. Without a
    // delimiter the host takes everything and rest becomes empty.
    const std::size_t authority_end = rest.find_first_of("/?#");
    host = urldecode(string_ref(rest).substr(0, authority_end), true);
    rest.erase(0, authority_end);
    const std::size_t close = host.find(']');
    if (!host.empty() && host[0] == '[' && close != std::string::npos) {
      // For "[::1]:80" close is 4, the port is read from index 6 and the host becomes "::1"; the
      // port must be read before host is cut.
      if (close + 2 < host.size() && host[close + 1] == ':')
        port = read_port(host.substr(close + 2));
      host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
      port = read_port(host.substr(colon + 1));
      host.erase(colon);
    }
  }
  std::string query;
  cgi_parse_path_param(rest, &path, &query, &fragment, sanitize_protocol(protocol) != "file");
  params = cgi_parse_param(query, '&', '=');
}

// Sanitizing a sanitized text changes nothing, so repeated calls on protocol agree.
std::string url::sanitize_protocol(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (is_letter(c))
      out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else if (i == 0 || !is_scheme_char(c))
      out[i] = '-';
  }
  return out;
}

std::string url::escape_host(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (url_encoding_detail::is_alnum(c) ||
        std::string_view("-.:[]_~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      url_encoding_detail::append_percent_escape(out, c);
    }
  }
  return out;
}

unsigned int url::resolve_port() const {
  if (port != 0) return port;
  const std::string scheme = sanitize_protocol(protocol);
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// Only an explicit port is written, never the scheme's default: "::1" with port 8080 gives
// "[::1]:8080".
std::string url::get_http_host() const {
  std::string out = needs_brackets(host) ? "[" + host + "]" : host;
  if (port != 0) out += ':' + std::to_string(port);
  return out;
}

std::string url::path_from_root() const {
  return !path.empty() && path[0] == '/' ? path : '/' + path;
}

std::string url::get_http_path(urlencode_mode mode) const {
  std::string out;
  cgi_make_path_param(&out, path_from_root(), cgi_get_param(params, mode), fragment, true, mode);
  return out;
}

std::string url::written_host() const {
  const std::string escaped = escape_host(host);
  return needs_brackets(host) ? "[" + escaped + "]" : escaped;
}

std::string url::as_string(urlencode_mode mode) const {
  std::string out;
  const std::string scheme = sanitize_protocol(protocol);
  if (!scheme.empty()) out += scheme + "://";
  out += written_host();
  if (port != 0) out += ':' + std::to_string(port);
  const std::string query = cgi_get_param(params, mode);
  if (!out.empty() && path.empty() && query.empty() && fragment.empty()) return out;
  std::string tail;
  // A relative path such as "a/b" stays as it is; after a host it needs the leading '/', or it
  // would run into the host name.
  cgi_make_path_param(&tail, relative() ? path : path_from_root(), query, fragment,
                      scheme != "file", mode);
  return out + tail;
}

}  // namespace vopa
