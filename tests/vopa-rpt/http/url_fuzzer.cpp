// A URL from a peer or a file: parsing never fails, the URL written out in
// either encoding mode parses back to the same parts (an empty path of an
// absolute URL may come back as "/"), and percent-encoding
// of the bytes themselves decodes back to them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/url.h"
#include "base/url_encoding.h"

namespace {

// The path as a request sends it: an absolute URL written with a query or
// fragment gets the root path "/" for an empty one.
std::string sent_path(const vopa::url& u) {
  return u.path.empty() && !u.relative() ? "/" : u.path;
}

bool same_parts(const vopa::url& a, const vopa::url& b) {
  return a.protocol == b.protocol && a.host == b.host && a.port == b.port &&
         sent_path(a) == sent_path(b) && a.params == b.params && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vopa::url parsed(text);
  parsed.resolve_port();
  parsed.get_http_host();
  for (auto mode : {vopa::urlencode_strict, vopa::urlencode_unreserved}) {
    parsed.get_http_path(mode);
    if (!same_parts(vopa::url(parsed.as_string(mode)), parsed)) __builtin_trap();
    for (bool plus : {false, true}) {
      if (vopa::urldecode(vopa::urlencode(text, mode, plus), plus) != text) __builtin_trap();
    }
  }
  return 0;
}
