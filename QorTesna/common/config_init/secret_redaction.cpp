/*
 * Masks the values of credential-like parameters in option and query text. An option string is cut
 * at its first "?", the query is walked pair by pair, and each decoded name is tested for telltale
 * words; the remaining text passes through as written.
 */
#include "config_init/secret_redaction.h"

#include <array>

#include "base/url_encoding.h"

namespace qor_tesna {

namespace {

constexpr std::string_view redacted_text = "<redacted>";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_secret_key(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = lower(c);
  static constexpr std::array<std::string_view, 5> words{"pass", "pwd", "token", "secret", "key"};
  for (const std::string_view word : words) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string redact_query(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = query.find('&', start);
    const std::string_view pair =
        query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t equals = pair.find('=');
    // The name is decoded for the test alone, so "p%61ss=x" is caught as well and comes out as
    // "p%61ss=<redacted>". A piece without "=" has no value to hide and is copied whole.
    if (equals != std::string_view::npos &&
        is_secret_key(vopa::urldecode(std::string(pair.substr(0, equals)), true))) {
      out.append(pair.substr(0, equals + 1));
      out.append(redacted_text);
    } else {
      out.append(pair);
    }
    if (end == std::string_view::npos) return out;
    out += '&';
    start = end + 1;
  }
}

std::string redact_option_string(std::string_view option) {
  const std::size_t question = option.find('?');
  if (question == std::string_view::npos) return redact_query(option);
  return std::string(option.substr(0, question + 1)) + redact_query(option.substr(question + 1));
}

}  // namespace qor_tesna
