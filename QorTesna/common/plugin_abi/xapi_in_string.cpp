/*
 * Gives other modules the bytes and length of a std::string through a table, and compares viewed
 * bytes without copying them.
 */
#include "plugin_abi/xapi_in_string.h"

#include <cstring>

namespace {

const char* string_c_str(const void* ctx) { return static_cast<const std::string*>(ctx)->data(); }
std::size_t string_size(const void* ctx) { return static_cast<const std::string*>(ctx)->size(); }

}  // namespace

const xapi_in_string_vt xapi_in<std::string>::vt_ = {0, &string_c_str, &string_size};

int xapi_in<std::string>::cmp(const char* s, std::size_t n) const {
  std::size_t own = size();
  std::size_t common = own < n ? own : n;
  // With no common bytes memcmp is skipped, so s may be null when n is 0.
  if (common > 0) {
    int diff = std::memcmp(c_str(), s, common);
    if (diff != 0) return diff < 0 ? -1 : 1;
  }
  // "ab" against "abc": the 2 common bytes match and 2 < 3, so the result is -1.
  if (own < n) return -1;
  return own > n ? 1 : 0;
}
