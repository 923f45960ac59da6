#include "qor_tesna_plugin/download_size.h"

#include <algorithm>

namespace qor_tesna {

std::optional<std::uint64_t> plugin_download_size(const std::map<std::string, std::string>& values) {
  const auto it = values.find("size");
  if (it == values.end()) return std::nullopt;
  const std::string& text = it->second;
  // Nine digits are more than the cap needs and cannot overflow.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return std::nullopt;
  const std::uint64_t size = std::stoull(text);
  if (size > max_download_size) return std::nullopt;
  return size;
}

}  // namespace qor_tesna
