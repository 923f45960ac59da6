// What plug-ins hand to "rec.data" and what the server sends as "rec.clear",
// one call after another on one recording hook: no input crashes it or
// lets an exception out, the records waiting stay numbered in ascending
// order without repeats, and a stopped hook keeps no new record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/post_rec_data.h"
#include "support/fuzz/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

// Each call: one byte choosing the name, one byte the length, the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string names[] = {"rec.data", "rec.clear", "rec.resend", "rec.other"};
  vopa_abi::refc_obj<qor_tesna::plugin_v4::post_rec_data> hook(
      new qor_tesna::plugin_v4::post_rec_data(nullptr, nullptr, 4096));
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::string& name = names[data[at] % 4];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const vopa::netbuf buffer =
        vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data + at + 2), static_cast<int>(length));
    at += 2 + length;
    const bool was_stopped = hook->stopped();
    const std::vector<std::uint32_t> before = hook->waiting();
    hook->callback(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&buffer));
    const std::vector<std::uint32_t> after = hook->waiting();
    for (std::size_t i = 1; i < after.size(); ++i)
      if (after[i - 1] >= after[i]) __builtin_trap();
    if (was_stopped && after.size() > before.size()) __builtin_trap();
  }
  return 0;
}
