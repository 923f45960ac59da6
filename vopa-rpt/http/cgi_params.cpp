/*
 * Converts between URL text and its decoded parts, in both directions, for query parameters and
 * for path, query and fragment. Parsing splits on the raw delimiters before it decodes, so an
 * escaped delimiter stays data. Building encodes each part before joining, except the query, which
 * passes through as it stands in both directions.
 */
#include "http/cgi_params.h"

#include "base/mini_char.h"

namespace vopa {

namespace {

// The search resumes behind the inserted text, so a replacement is not scanned again. An empty
// `from` would match forever and must not be passed.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void collapse_slashes(std::string& path) {
  // The search restarts at the same place, so longer runs shrink too: "a///b" becomes "a//b", then
  // "a/b".
  for (std::size_t at = path.find("//"); at != std::string::npos; at = path.find("//", at))
    path.erase(at, 1);
}

}  // namespace

std::string cgi_get_param(const cgi_param_map& params, urlencode_mode mode) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (name.empty()) continue;
    // Tests the output rather than the position, so a skipped entry leaves no stray '&'.
    if (!out.empty()) out += '&';
    out += urlencode(name, mode, true) + '=' + urlencode(value, mode, true);
  }
  return out;
}

cgi_param_map cgi_parse_param(string_ref text, char separator, char equals) {
  cgi_param_map params;
  mini_char<128> name;
  mini_char<128> value;
  bool in_value = false;
  // Closes one pair and resets the state for the next. "a=1&b=x%3Dy&a=2" ends as a = "2" and b =
  // "x=y".
  auto store = [&] {
    const std::string decoded_name = urldecode(std::string(name), true);
    if (!decoded_name.empty()) params[decoded_name] = urldecode(std::string(value), true);
    name.clear();
    value.clear();
    in_value = false;
  };
  for (char c : text) {
    if (c == separator) {
      store();
    } else if (in_value) {
      // Later equals characters land here as data: "a=b=c" gives the value "b=c".
      value.append(c);
    } else if (c == equals) {
      in_value = true;
    } else {
      name.append(c);
    }
  }
  // The last pair has no separator behind it; after a trailing separator this drops an empty name.
  store();
  return params;
}

void unpack_search_params(cgi_param_map& params, const std::string& text) {
  try {
    // The whole text is parsed before the first emplace, so a parse error adds nothing, and
    // emplace leaves existing names alone.
    for (auto& [name, value] : cgi_parse_param(text, '&', '=')) params.emplace(name, value);
  } catch (...) {
    // Search parameters are a convenience; a failure keeps what was added.
  }
}

void cgi_parse_path_param(string_ref text, std::string* path, std::string* query,
                          std::string* fragment, bool collapse) {
  if (path) path->clear();
  if (query) query->clear();
  if (fragment) fragment->clear();
  // The fragment goes first, so a '?' inside it does not start a query: "/a%20b?x=1#t?u" gives "/a
  // b", "x=1" and "t?u".
  const std::size_t hash = text.find('#');
  if (hash != string_ref::npos) {
    if (fragment) *fragment = urldecode(text.substr(hash + 1), false);
    text = text.substr(0, hash);
  }
  const std::size_t question = text.find('?');
  if (question != string_ref::npos) {
    if (query) *query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (path) {
    *path = urldecode(text, false);
    // Runs after decoding, so slashes written as %2F collapse as well.
    if (collapse) collapse_slashes(*path);
  }
}

void cgi_make_path_param(std::string* out, const std::string& path, const std::string& query,
                         const std::string& fragment, bool collapse, urlencode_mode mode) {
  // With an empty path, out keeps its content and the query and fragment are added to that.
  if (!path.empty()) {
    std::string encoded = urlencode(path, mode, false);
    // Slashes must survive as separators, so their escapes are undone in either hex case.
    replace_all(encoded, "%2f", "/");
    replace_all(encoded, "%2F", "/");
    if (mode == urlencode_strict) {
      // Strict mode encodes these, but they are harmless and common in paths.
      for (const char* hex : {"%2e", "%2E"}) replace_all(encoded, hex, ".");
      for (const char* hex : {"%2d", "%2D"}) replace_all(encoded, hex, "-");
      for (const char* hex : {"%5f", "%5F"}) replace_all(encoded, hex, "_");
    }
    if (collapse) collapse_slashes(encoded);
    *out = encoded;
  }
  if (!query.empty()) *out += '?' + query;
  if (!fragment.empty()) *out += '#' + urlencode(fragment, mode, false);
}

}  // namespace vopa
