/*
 * Parses an HTTP/1.x head from bytes that arrive in pieces, and writes one back. push collects
 * input in pending, takes whole lines off it and moves from the first line through the fields to
 * completion, or to a failed state that lasts. Names are stored as the parser or the caller
 * spelled them, so lookups and removals scan the map without regard to case, while pop writes the
 * canonical spelling.
 */
#include "http/http_header.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "base/exception.h"
#include "base/number_text.h"
#include "http/http_status_text.h"
#include "riro/exception_wrap.h"
#include "base/strings.h"

namespace riro {

namespace {

// The sizes are compared because strcasecmp stops at a NUL and would match a longer name to its
// prefix.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Rejects text that would end a line or the head early once written.
void check_wire_text(const std::string& text, const char* what) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      vopa::exception e = vopa::exception::function("http::pop");
      e.stream() << " (CR, LF or NUL in " << what << ")";
      throw e;
    }
  }
}

}  // namespace

void http::fail() {
  // Set before the throw, so the next push fails at its first check.
  state = state_failed;
  exception_wrap(__FILE__, __LINE__, "http::push")
      .thr("/riro/http/parse", "HTTP header parse error");
}

bool http::push(const vopa::netbuf& in, vopa::netbuf& rest) {
  if (state == state_failed) fail();
  if (state == state_complete) {
    rest = in;
    return true;
  }
  pending.append(in);
  for (;;) {
    const int lf = pending.find('\n', pending.size());
    // The limits are applied to unfinished lines too, or a peer that sends no LF could make
    // pending grow without end.
    if (lf < 0) {
      // A partial line may still end in the CR of its CR LF.
      if (pending.size() > max_line_bytes + 1 || m_head_bytes + pending.size() > max_head_bytes)
        fail();
      return false;
    }
    // Counts the LF as well. For "Host: a\r\n" lf is 8, the head grows by 9, and the line is 7
    // characters once its CR is gone. A bare LF also ends a line.
    m_head_bytes += lf + 1;
    std::string line(lf, '\0');
    pending.take_front(line.data(), lf);
    pending.erase_front(1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checked again because a long line can arrive whole, without passing the check on partial
    // lines.
    if (static_cast<int>(line.size()) > max_line_bytes || m_head_bytes > max_head_bytes) fail();

    // Tested before the empty-line case, so an empty first line is parsed as a first line and does
    // not end the head.
    if (state == state_first_line) {
      parse_first_line(line);
      state = state_fields;
    } else if (line.empty()) {
      state = state_complete;
      rest = pending;
      pending.clear();
      return true;
    } else {
      parse_field_line(line);
    }
  }
}

void http::parse_first_line(const std::string& line) {
  const std::vector<std::string> words = split(" ", line);
  if (is_request) {
    if (words.size() != 3) fail();
    method = words[0];
    target = words[1];
    version = words[2];
    return;
  }
  if (words.size() < 2) fail();
  version = words[0];
  status = vopa::destringify<int>(words[1]);
  reason.clear();
  // The reason may contain spaces and is joined again from its pieces: "HTTP/1.1 404 Not Found"
  // gives "Not Found".
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (i > 2) reason += ' ';
    reason += words[i];
  }
}

void http::parse_field_line(const std::string& line) {
  // Counts lines, not distinct names, over all pushes; the 101st fails.
  if (++m_field_lines > max_fields) fail();
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) fail();
  // Only the first colon divides, so "Host: a:80" keeps "a:80". Repeated fields add to one list
  // when their canonical names agree.
  fields[get_http_field_canon(line.substr(0, colon))].push_back(trim(" ", line.substr(colon + 1)));
}

void http::pop(vopa::netbuf& out) const {
  // Gathered here and appended at the end, so a failed check leaves out as it was.
  std::string head;
  if (is_request) {
    check_wire_text(method, "method");
    check_wire_text(target, "target");
    check_wire_text(version, "version");
    head = method + ' ' + target + ' ' + version;
  } else {
    check_wire_text(version, "version");
    check_wire_text(reason, "reason");
    head = version + ' ' + std::to_string(status) + ' ' +
           (reason.empty() ? get_http_response_text(status) : reason);
  }
  head += "\r\n";
  for (const auto& [name, values] : fields) {
    check_wire_text(name, "field name");
    // Needed on writing too, since set_field stores a name as given.
    const std::string canon = get_http_field_canon(name);
    for (const std::string& value : values) {
      check_wire_text(value, "field value");
      head += canon + ": " + value + "\r\n";
    }
  }
  head += "\r\n";
  out.append(head);
}

std::string http::get_field(const std::string& name) const {
  // A direct map lookup would miss other spellings, such as "HOST" for "Host".
  for (const auto& [stored, values] : fields) {
    if (!values.empty() && same_name(stored, name)) return values.front();
  }
  return "";
}

void http::set_field(const std::string& name, const std::string& value) {
  // Other spellings are separate map entries, so they must go first or the field would be sent
  // twice.
  erase_field(name);
  fields[name] = {value};
}

void http::erase_field(const std::string& name) {
  std::erase_if(fields, [&](const auto& entry) {
    return entry.second.empty() || same_name(entry.first, name);
  });
}

long long http::content_length() const {
  long long length = 0;
  // Missing or non-numeric text gives 0, but leading digits count: "12abc" is 12.
  if (std::sscanf(get_field("Content-Length").c_str(), "%lld", &length) != 1) return 0;
  if (length < 0) throw vopa::exception::function("content_length");
  return length;
}

http get_http_request(std::string method, std::string target, int major, int minor) {
  http head;
  head.method = std::move(method);
  head.target = std::move(target);
  head.version = "HTTP/" + std::to_string(major) + "." + std::to_string(minor);
  return head;
}

std::string get_http_field_canon(std::string name) {
  bool upper_next = true;
  // Letters elsewhere keep their case: "proxy-AUTH" becomes "Proxy-AUTH".
  for (char& c : name) {
    if (upper_next) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper_next = c == '-';
  }
  return name;
}

}  // namespace riro
