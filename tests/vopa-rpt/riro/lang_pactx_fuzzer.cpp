// Option text from a peer: the token reader always moves on and never reads
// past the end, a token it reads comes back as itself when written quoted
// with \x escapes, and a braced list either reads or throws the accept
// error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "base/exception.h"
#include "riro/lang_pactx.h"

namespace {

// The token as a quoted token of \x escapes only.
std::string quoted(const std::string& token) {
  std::string out = "\"";
  char escape[5];
  for (const unsigned char c : token) {
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
  }
  return out + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  riro::lang_pactx context(text);
  std::string token;
  for (context.skip_ws(); !context.at_end(); context.skip_ws()) {
    const std::size_t before = context.position;
    riro::lang_pop(context, token);
    if (context.position <= before || context.position > text.size()) __builtin_trap();

    const std::string written = quoted(token);
    riro::lang_pactx again(written);
    std::string back;
    riro::lang_pop(again, back);
    if (back != token || !again.at_end()) __builtin_trap();
  }

  riro::lang_pactx list_context(text);
  std::set<std::string> list;
  try {
    riro::lang_pop_list(list_context, list);
  } catch (const vopa::exception&) {
  }
  return 0;
}
