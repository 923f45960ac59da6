// A query string or URL tail from a peer: the parameters, written in either
// encoding mode, parse back to themselves, and a tail split into path,
// query and fragment and built again splits into the same parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/cgi_params.h"

namespace {

struct tail {
  std::string path, query, fragment;
  bool operator==(const tail&) const = default;
};

tail split_tail(const std::string& text, bool collapse) {
  tail parts;
  vopa::cgi_parse_path_param(text, &parts.path, &parts.query, &parts.fragment, collapse);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vopa::cgi_param_map params = vopa::cgi_parse_param(text, '&', '=');
  vopa::cgi_parse_param(text, ';', ':');
  vopa::cgi_param_map added{{"kept", "x"}};
  vopa::unpack_search_params(added, text);

  for (auto mode : {vopa::urlencode_strict, vopa::urlencode_unreserved}) {
    if (vopa::cgi_parse_param(vopa::cgi_get_param(params, mode), '&', '=') != params)
      __builtin_trap();
    for (bool collapse : {false, true}) {
      const tail parts = split_tail(text, collapse);
      // Starts empty: the builder writes nothing for an empty path.
      std::string built;
      vopa::cgi_make_path_param(&built, parts.path, parts.query, parts.fragment, collapse, mode);
      if (!(split_tail(built, collapse) == parts)) __builtin_trap();
    }
  }
  return 0;
}
