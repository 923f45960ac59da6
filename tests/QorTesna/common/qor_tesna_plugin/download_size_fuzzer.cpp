// The "size" of a plug-in list entry as the server sends it: an accepted
// value is the number its text spells, at most the download cap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "log/errlog.h"
#include "qor_tesna_plugin/download_size.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  vopa::errlog::set_logline_callback_all([](const char*, unsigned long) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::uint64_t> read = qor_tesna::plugin_download_size({{"size", text}});
  if (!read) return 0;
  check(*read <= qor_tesna::max_download_size);
  check(!text.empty());
  std::uint64_t spelled = 0;
  for (char c : text) {
    check(c >= '0' && c <= '9');
    spelled = spelled * 10 + static_cast<std::uint64_t>(c - '0');
  }
  check(spelled == *read);
  return 0;
}
