#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qor_tesna {

// The largest package the relay may announce for a download.
inline constexpr std::uint64_t max_download_size = 64ull << 20;

// The "size" of a list entry: only plain decimal digits of at most
// max_download_size, so a sign, spaces or an oversized value never reach
// the download; nothing otherwise.
std::optional<std::uint64_t> plugin_download_size(const std::map<std::string, std::string>& values);

}  // namespace qor_tesna
