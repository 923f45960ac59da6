/*
 * Turns raw HTTP bytes into log text by cutting them down to the head, limiting the length and
 * then copying line by line with the proxy credentials masked. Line ends are kept as received.
 */
#include "http/http_log_text.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/redact.h"

namespace vopa {
namespace {

constexpr std::string_view secret_field = "proxy-authorization:";

// Only the line is folded to lower case, so `field` must be given in lower case.
bool starts_with_field(std::string_view line, std::string_view field) {
  if (line.size() < field.size()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != field[i]) return false;
  }
  return true;
}

}  // namespace

std::string http_log_text(const netbuf& bytes) {
  std::string text = bytes.to_string();
  std::size_t head_end = text.find("\r\n\r\n");
  // Keeps the empty line itself. Without one, all bytes count as head.
  if (head_end != std::string::npos) text.resize(head_end + 4);
  bool cut = static_cast<int>(text.size()) > max_http_log_bytes;
  if (cut) text.resize(max_http_log_bytes);

  std::string out;
  out.reserve(text.size() + 32);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::size_t next = eol == std::string::npos ? text.size() : eol + 1;
    std::string_view line(text.data() + pos, next - pos);
    if (starts_with_field(line, secret_field)) {
      std::size_t value_end = line.find_first_of("\r\n");
      // The length limit can cut a line inside the value; what is left of it is then masked to the
      // end.
      if (value_end == std::string_view::npos) value_end = line.size();
      std::string_view value = line.substr(secret_field.size(), value_end - secret_field.size());
      // For a blank value the search returns npos, which min turns into the value's length.
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      out.append(line.substr(0, secret_field.size()));
      out.append(" ");
      out.append(redacted(value));
      out.append(line.substr(value_end));
    } else {
      out.append(line);
    }
    pos = next;
  }
  // Gives the size of all the bytes, body included. A dropped body alone adds no marker.
  if (cut) out.append("... (" + std::to_string(bytes.size()) + " bytes)");
  return out;
}

}  // namespace vopa
