/*
 * Cuts, joins and compares byte strings. The tokenize and get_tokens overloads end in one loop,
 * split_at, and differ only in the separator test and in whether empty pieces are kept. They
 * append to the caller's list without clearing it. strtok instead consumes its input, so repeated
 * calls walk through a text until nothing is left and it throws.
 */
#include "base/tokens.h"

#include <algorithm>

#include "base/exception.h"
#include "base/strings.h"

namespace {

// Splits at the characters that is_separator accepts; keep_empty decides
// whether empty pieces are appended.
template <class IsSeparator>
void split_at(std::vector<std::string>* list, const std::string& text, IsSeparator is_separator,
              bool keep_empty) {
  std::size_t start = 0;
  // The index runs one past the last byte so that the end of the text closes the final piece.
  // "a,,b" split at ',' gives "a", an empty piece at index 2 and "b"; the empty one is appended
  // only with keep_empty.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && !is_separator(text[i])) continue;
    if (keep_empty || i != start) list->emplace_back(text, start, i - start);
    start = i + 1;
  }
}

void split_at_set(std::vector<std::string>* list, const std::string& text,
                  const std::string& separators, bool keep_empty) {
  split_at(
      list, text, [&](char c) { return separators.find(c) != std::string::npos; }, keep_empty);
}

void split_at_char(std::vector<std::string>* list, const std::string& text, char separator,
                   bool keep_empty) {
  split_at(list, text, [separator](char c) { return c == separator; }, keep_empty);
}

}  // namespace

std::string strtok(std::string* text, const std::string& delimiter) {
  // An empty delimiter would match at every position and the loop would never end. lead grows only
  // by full matches, so it cannot pass the size and make compare throw.
  if (!delimiter.empty()) {
    std::size_t lead = 0;
    while (text->compare(lead, delimiter.size(), delimiter) == 0) lead += delimiter.size();
    text->erase(0, lead);
  }
  if (text->empty()) throw vopa::exception::function("strtok");

  const std::size_t at = delimiter.empty() ? std::string::npos : text->find(delimiter);
  if (at == std::string::npos) {
    std::string token;
    token.swap(*text);
    return token;
  }
  // With the delimiter "::", the text "::a::b" has lost its lead by now; "a" is returned and "b"
  // stays.
  std::string token = text->substr(0, at);
  text->erase(0, at + delimiter.size());
  return token;
}

void tokenize(std::vector<std::string>* list, const std::string& text, char separator) {
  split_at_char(list, text, separator, true);
}

void tokenize(std::vector<std::string>* list, const std::string& text,
              const std::string& separators) {
  split_at_set(list, text, separators, true);
}

void get_tokens(std::vector<std::string>* list, const std::string& text, char separator) {
  split_at_char(list, text, separator, false);
}

void get_tokens(std::vector<std::string>* list, const std::string& text,
                const std::string& separators) {
  split_at_set(list, text, separators, false);
}

std::string join_ntokens(const std::string& separator, const std::vector<std::string>& list,
                         std::size_t first, std::size_t count) {
  std::string out;
  if (first >= list.size()) return out;
  // Limiting count to what remains keeps the sum from overflowing, even for npos: first 1 in a
  // list of 3 gives last 3.
  const std::size_t last = first + std::min(count, list.size() - first);
  for (std::size_t i = first; i < last; ++i) {
    if (i != first) out += separator;
    out += list[i];
  }
  return out;
}

std::string join_tokens(const std::string& separator, const std::vector<std::string>& list) {
  return join_ntokens(separator, list, 0, std::string::npos);
}

std::vector<std::string> split_string(const std::string& text, const std::string& separator) {
  // An empty separator is found at 0, giving an empty piece and then the whole text.
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return {text};
  return {text.substr(0, at), text.substr(at + separator.size())};
}

bool replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return false;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return false;
  // The result grows in a second string while the search stays on the original, so inserted text
  // is never matched: "aaa" with "aa" replaced by "b" becomes "ba".
  std::string out;
  std::size_t copied = 0;
  for (; at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  out.append(text, copied, std::string::npos);
  text.swap(out);
  return true;
}

void trim(std::string* text) { *text = riro::trim("\t\n\r ", *text); }

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test must come first, since the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with_ignores_case(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         riro::lc(text.substr(0, prefix.size())) == riro::lc(prefix);
}
