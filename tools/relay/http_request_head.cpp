/*
 * Cuts one request head off the front of a receive buffer, splits it into request line and fields,
 * and answers lookups on the result. take finds the empty line, hands the first line to
 * parse_request_line and the later ones to parse_field_line, and erases the head from the buffer
 * only after they have all parsed. Syntax faults end in malformed, which throws, so the caller
 * never gets a half-filled head.
 */
#include "tools/relay/http_request_head.h"

#include "base/exception.h"

namespace standin {
namespace {

[[noreturn]] void malformed() { throw vopa::exception("malformed HTTP request head"); }

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks only has no first position, and substr would throw on npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_token(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c <= ' ' || c >= 127 || c == ':') return false;
  return true;
}

void parse_request_line(const std::string& line, http_request_head& head) {
  const std::size_t first = line.find(' ');
  // Without a first space the search must not run, since npos + 1 wraps to 0. For "GET /a
  // HTTP/1.1" the spaces are at 3 and 6, so the target has 6 - 3 - 1 = 2 characters.
  const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) malformed();
  head.method = line.substr(0, first);
  head.target = line.substr(first + 1, second - first - 1);
  head.version = line.substr(second + 1);
  if (!is_token(head.method) || head.target.empty() || head.version.rfind("HTTP/1.", 0) != 0)
    malformed();
}

void parse_field_line(const std::string& line, http_request_head& head) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) malformed();
  std::string name = line.substr(0, colon);
  // A blank before the colon, as in "Host : a", or at the start of the line fails here.
  if (!is_token(name)) malformed();
  head.fields.emplace_back(std::move(name), trim(line.substr(colon + 1)));
}

}  // namespace

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string http_request_head::field(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : fields)
    if (lower(key) == wanted) return value;
  return "";
}

bool http_request_head::has_field(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& entry : fields)
    if (lower(entry.first) == wanted) return true;
  return false;
}

std::string http_request_head::path() const {
  if (lower(target.substr(0, 7)) != "http://" && lower(target.substr(0, 8)) != "https://")
    return target;
  const std::size_t slash = target.find('/', target.find("//") + 2);
  return slash == std::string::npos ? "/" : target.substr(slash);
}

bool http_request_head::over_limit(const std::string& buffer, std::size_t max_bytes) {
  const std::size_t end = buffer.find("\r\n\r\n");
  // With a limit of 100, a head of exactly 100 bytes passes, but 100 bytes without an end fail, as
  // that head must grow longer.
  return end == std::string::npos ? buffer.size() >= max_bytes : end + 4 > max_bytes;
}

std::optional<http_request_head> http_request_head::take(std::string& buffer,
                                                         std::size_t max_bytes) {
  if (over_limit(buffer, max_bytes)) malformed();
  const std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  http_request_head head;
  head.text = buffer.substr(0, end + 4);
  const std::string lines = buffer.substr(0, end);
  std::size_t start = 0;
  bool first = true;
  // With <= an empty head still gets one pass, and its empty request line is refused.
  while (start <= lines.size()) {
    std::size_t stop = lines.find("\r\n", start);
    if (stop == std::string::npos) stop = lines.size();
    const std::string line = lines.substr(start, stop - start);
    // The explicit length 3 keeps the NUL in the set.
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) malformed();
    if (first)
      parse_request_line(line, head);
    else
      parse_field_line(line, head);
    first = false;
    start = stop + 2;
  }
  buffer.erase(0, end + 4);
  return head;
}

}  // namespace standin
