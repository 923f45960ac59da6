/*
 * Looks up the build's version floor for a plug-in name and compares dotted versions. Both walks
 * move an offset through a string until it passes the end.
 */
#include "qor_tesna_plugin/plugin_version_floor.h"

#include <cstddef>

#ifndef QOR_PLUGIN_VERSION_FLOORS
#define QOR_PLUGIN_VERSION_FLOORS ""
#endif

namespace qor_tesna {

namespace {

std::string piece(const std::string& version, std::size_t& at) {
  const std::size_t dot = version.find('.', at);
  std::string p = version.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
  // One past the size marks the end, so an empty last piece still counts. For "1.10" the offset
  // goes 0, 2, 5.
  at = dot == std::string::npos ? version.size() + 1 : dot + 1;
  return p;
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int compare_pieces(const std::string& a, const std::string& b) {
  if (all_digits(a) && all_digits(b)) {
    // Numbers of any length: without leading zeros, the longer is larger.
    const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // "010" against "9" becomes "10" against "9": the longer is larger, and no number can
    // overflow.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string plugin_version_floor(const std::string& name) {
  const std::string floors = QOR_PLUGIN_VERSION_FLOORS;
  std::size_t at = 0;
  while (at <= floors.size()) {
    const std::size_t end = std::min(floors.find(';', at), floors.size());
    const std::string pair = floors.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    // The first matching pair wins: in "a=2;b=3" the name b gives "3". A pair without "=" is
    // passed over.
    if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    at = end + 1;
  }
  return "";
}

int compare_plugin_versions(const std::string& a, const std::string& b) {
  std::size_t at_a = 0, at_b = 0;
  while (at_a <= a.size() || at_b <= b.size()) {
    // With all earlier pieces equal, the version that runs out first is older: "1.2" comes before
    // "1.2.0".
    if (at_a > a.size()) return -1;
    if (at_b > b.size()) return 1;
    const int order = compare_pieces(piece(a, at_a), piece(b, at_b));
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace qor_tesna
