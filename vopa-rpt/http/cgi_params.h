#pragma once

#include <map>
#include <string>

#include "base/string_ref.h"
#include "base/url_encoding.h"

namespace vopa {

// Decoded query parameters; a name occurs once.
using cgi_param_map = std::map<std::string, std::string>;

// "name=value" pairs joined by '&', in key order, both sides urlencoded with
// spaces as '+'. Entries with an empty name are left out.
std::string cgi_get_param(const cgi_param_map& params, urlencode_mode mode);

// Splits text at separator into name/value pairs (the first `equals` in a
// pair divides them), decodes both with '+' as space. A later pair replaces
// an earlier one of the same name; pairs with an empty name are dropped.
cgi_param_map cgi_parse_param(string_ref text, char separator, char equals);

// Adds the pairs of a query string whose names are not yet in params. Any
// error is swallowed, keeping what was added so far.
void unpack_search_params(cgi_param_map& params, const std::string& text);

// Splits a URL tail into the decoded path, the query as it stands and the
// decoded fragment; any output may be null. With collapse, runs of '/' in
// the path become one.
void cgi_parse_path_param(string_ref text, std::string* path, std::string* query,
                          std::string* fragment, bool collapse);

// Builds a URL tail: out becomes the encoded path (when path is not empty),
// then "?query" (already encoded) and "#fragment" (encoded here) are
// appended when not empty.
void cgi_make_path_param(std::string* out, const std::string& path, const std::string& query,
                         const std::string& fragment, bool collapse, urlencode_mode mode);

}  // namespace vopa
