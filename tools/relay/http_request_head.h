#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// One HTTP/1.x request head as a client sent it. The stand-in has its own
// small parser rather than the client library's, so that a fault in the
// client's header code cannot hide itself by being mirrored here.
struct http_request_head {
  // The largest head the relay takes by default.
  static constexpr std::size_t default_max_bytes = 16 * 1024;

  std::string text;     // the whole head, up to and including the empty line
  std::string method;   // "GET"
  std::string target;   // as sent: "/webaccess/..." or "http://host/webaccess/..."
  std::string version;  // "HTTP/1.1"
  // In arrival order, names and values as sent (values without surrounding
  // blanks).
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value of the field, names compared without regard to case;
  // empty when missing.
  std::string field(const std::string& name) const;
  bool has_field(const std::string& name) const;
  // The path of the target: an absolute URL (as proxies are sent) loses its
  // scheme and authority.
  std::string path() const;

  // True when the head at the front of `buffer` is longer than max_bytes,
  // or no end of head has come within them.
  static bool over_limit(const std::string& buffer, std::size_t max_bytes);
  // Takes one complete head from the front of `buffer`. Empty while the head
  // is incomplete. Throws vopa::exception when the head is malformed or over
  // the limit.
  static std::optional<http_request_head> take(std::string& buffer, std::size_t max_bytes);
};

// ASCII lower case.
std::string lower(std::string text);

}  // namespace standin
