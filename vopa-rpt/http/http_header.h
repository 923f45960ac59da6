#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace riro {

// One HTTP/1.x message head: the request or status line and the header
// fields, without the body. push() parses a head incrementally from bytes
// as they arrive; pop() writes it back as bytes.
//
// What a peer can make the parser hold is bounded: a head of at most
// max_head_bytes, lines of at most max_line_bytes and at most max_fields
// field lines; beyond that the parse fails like a malformed head.
class http {
 public:
  static constexpr int max_head_bytes = 64 * 1024;
  static constexpr int max_line_bytes = 8 * 1024;
  static constexpr int max_fields = 100;

  // Parse states.
  static constexpr int state_first_line = 0;
  static constexpr int state_fields = 1;
  static constexpr int state_complete = -2;
  static constexpr int state_failed = -1;

  // An empty request head.
  http() = default;

  // Feeds received bytes. False while the head is incomplete (all of `in`
  // is taken, `rest` is untouched); true once the empty line ending the head
  // has been read, with `rest` set to the bytes after it. After completion
  // every call returns true and hands `in` back in `rest`. A malformed or
  // oversized head throws "/riro/http/parse:HTTP header parse error", now
  // and on every later call.
  bool push(const vopa::netbuf& in, vopa::netbuf& rest);

  // Appends the head as bytes to out. Throws, writing nothing, when a text
  // that goes on the wire holds CR, LF or NUL, so no value can add lines.
  void pop(vopa::netbuf& out) const;

  // The first value of the field, names compared without regard to case;
  // "" when missing.
  std::string get_field(const std::string& name) const;
  // Replaces every field of that name (any case) with name as given and the
  // one value.
  void set_field(const std::string& name, const std::string& value);
  // Removes every field of that name (any case) and every field without
  // values.
  void erase_field(const std::string& name);
  // "Content-Length" as a number; 0 when missing or unreadable. A negative
  // value throws the function exception "content_length".
  long long content_length() const;

  int state = state_first_line;
  vopa::netbuf pending;  // received bytes not yet consumed as whole lines
  std::string version;
  bool is_request = true;  // set by the owner before the first push
  std::string method;
  std::string target;
  int status = 0;
  std::string reason;
  // Ordered by the bytes of the stored names; values in arrival order.
  std::map<std::string, std::vector<std::string>> fields;

 private:
  [[noreturn]] void fail();
  void parse_first_line(const std::string& line);
  void parse_field_line(const std::string& line);

  int m_head_bytes = 0;  // bytes consumed as lines so far
  int m_field_lines = 0;
};

// A request head with the method, target, version "HTTP/<major>.<minor>"
// and no fields.
http get_http_request(std::string method, std::string target, int major, int minor);

// The first character and every character after a '-' upper-cased.
std::string get_http_field_canon(std::string name);

}  // namespace riro
