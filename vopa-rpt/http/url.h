#pragma once

#include <string>

#include "http/cgi_params.h"
#include "base/url_encoding.h"

namespace vopa {

// A URL taken apart: scheme, host, port, decoded path, decoded query
// parameters and decoded fragment. There is no user-information part; an
// '@' is an ordinary host character.
class url {
 public:
  url() = default;
  // Parses; never fails. A port that is not a number in 1..65535 reads as 0.
  explicit url(const std::string& text);

  // True without protocol, host and port.
  bool relative() const { return protocol.empty() && host.empty() && port == 0; }

  // Letters lower-cased; digits, '+', '-' and '.' kept after the first
  // character; anything else becomes '-'.
  static std::string sanitize_protocol(const std::string& text);
  // Host characters kept, every other byte percent-encoded.
  static std::string escape_host(const std::string& text);

  // port, or the scheme's default (http 80, https 443, ftp 21), or 0.
  unsigned int resolve_port() const;
  // The Host value: host (bracketed when it holds a ':', as an IPv6
  // address does) and ":port" when set.
  std::string get_http_host() const;
  // The request target: the path from '/', the query and the fragment.
  std::string get_http_path(urlencode_mode mode) const;
  // The whole URL.
  std::string as_string(urlencode_mode mode) const;

  std::string protocol;
  std::string host;       // without brackets
  unsigned int port = 0;  // 0: none
  std::string path;
  cgi_param_map params;
  std::string fragment;

 private:
  // The host as written in a URL: escaped, and bracketed when it holds a ':'.
  std::string written_host() const;
  std::string path_from_root() const;
};

}  // namespace vopa
