#pragma once

#include <cstddef>
#include <string>

// A small reader of option values: blank-separated tokens, double-quoted
// tokens with C-like escapes, and braced lists of tokens.
namespace riro {

// A reading position in a text that the caller owns and keeps alive.
class lang_pactx {
 public:
  explicit lang_pactx(const std::string& text, std::size_t position = 0)
      : text(text), position(position) {}

  // Moves past tabs, line feeds, carriage returns and spaces.
  void skip_ws();
  // True when the text at the position begins with token; consumes nothing.
  bool peek(const std::string& token) const;
  // peek, and past the token when it is there.
  bool maybe(const std::string& token);
  // maybe, or throws vopa::exception
  // "/riro/lang_pactx:Parse error, [<token>] expected".
  void accept(const std::string& token);

  bool at_end() const { return position >= text.size(); }

  const std::string& text;
  std::size_t position;
};

// Reads one token into out (cleared first) after skipping white space:
// either the run up to the next white space (the position stays on it), or
// a double-quoted token with the escapes \" \\ \0 \a \b \f \n \r \t \v, \x
// and two hexadecimal digits (a non-digit counts as 0), and a backslash
// before a line break, which drops both; a backslash before any other
// character gives that character. A text that ends inside the quotes ends
// the token. Never fails and never reads past the end.
void lang_pop(lang_pactx& context, std::string& out);

// Reads "{ token token ... }" into container (emptied first; each token is
// inserted). A missing '{', or a list that reaches the end of the text
// without its '}', throws the accept error for that brace.
template <class Container>
void lang_pop_list(lang_pactx& context, Container& container) {
  container.clear();
  context.skip_ws();
  context.accept("{");
  for (;;) {
    context.skip_ws();
    if (context.maybe("}")) return;
    if (context.at_end()) context.accept("}");
    std::string token;
    lang_pop(context, token);
    container.insert(std::move(token));
  }
}

}  // namespace riro
