#pragma once

#include <string>
#include <vector>

#include "netbuf/netbuf.h"

// Reads a buffer through its iterator only, so checks never change the
// layout they look at.
namespace netbuf_test {

struct piece {
  const char* data;
  int length;
};

inline std::vector<piece> pieces(const vopa::netbuf& b) {
  std::vector<piece> out;
  for (vopa::netbuf::iterator it(b); it.valid(); it.next()) {
    piece p{};
    it.get(p.data, p.length);
    out.push_back(p);
  }
  return out;
}

inline std::string contents(const vopa::netbuf& b) {
  std::string s;
  for (const piece& p : pieces(b)) s.append(p.data, static_cast<std::size_t>(p.length));
  return s;
}

// A buffer of one static piece per text, so tests can shape the views.
inline vopa::netbuf from_pieces(const std::vector<const char*>& texts) {
  vopa::netbuf b;
  for (const char* t : texts)
    b.append_raw_static(t, static_cast<int>(std::string(t).size()), false);
  return b;
}

}  // namespace netbuf_test
