/*
 * Parses option text by moving one shared position through a string it does not own. Matching is
 * layered: peek does the comparing, maybe moves on only after a match, and accept turns a miss
 * into an exception, so a failed match leaves the position unchanged. Popping a token skips white
 * space, then takes the quoted or the bare path.
 */
#include "riro/lang_pactx.h"

#include "riro/exception_wrap.h"
#include "base/hex_digits.h"

namespace riro {
namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The byte of a one-letter escape such as \n; the letter itself otherwise.
char simple_escape(char c) {
  switch (c) {
    case '0': return '\0';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return c;
  }
}

// Reads a quoted token whose opening quote has been consumed, up to and
// including the closing quote.
void pop_quoted(lang_pactx& context, std::string& out) {
  const std::string& text = context.text;
  // A reference, so each return leaves the caller's position just past what was consumed.
  std::size_t& i = context.position;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '"') return;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A lone backslash at the end of the text is dropped.
    if (i == text.size()) return;
    const char e = text[i++];
    if (e == '\n') continue;
    // CR LF counts as one line break, so both go.
    if (e == '\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      continue;
    }
    if (e == 'x') {
      if (text.size() - i < 2) {
        i = text.size();
        return;
      }
      // For example, \x41 appends the single byte 'A'.
      out += static_cast<char>(pop_hexchar(text[i], text[i + 1]));
      i += 2;
      continue;
    }
    out += simple_escape(e);
  }
}

}  // namespace

void lang_pactx::skip_ws() {
  while (position < text.size() && is_space(text[position])) ++position;
}

bool lang_pactx::peek(const std::string& token) const {
  // The first test keeps the unsigned subtraction from wrapping when the position lies past the
  // end.
  return position <= text.size() && text.size() - position >= token.size() &&
         text.compare(position, token.size(), token) == 0;
}

bool lang_pactx::maybe(const std::string& token) {
  if (!peek(token)) return false;
  position += token.size();
  return true;
}

void lang_pactx::accept(const std::string& token) {
  if (!maybe(token))
    exception_wrap(__FILE__, __LINE__, "accept")
        .thr("/riro/lang_pactx", "Parse error, [$1$] expected", token);
}

void lang_pop(lang_pactx& context, std::string& out) {
  out.clear();
  context.skip_ws();
  if (context.maybe("\"")) {
    pop_quoted(context, out);
    return;
  }
  const std::string& text = context.text;
  // A quote inside a bare token is ordinary text: ab"c d gives ab"c. At the end of the text the
  // token is empty.
  const std::size_t start = context.position;
  while (context.position < text.size() && !is_space(text[context.position])) ++context.position;
  out.assign(text, start, context.position - start);
}

}  // namespace riro
