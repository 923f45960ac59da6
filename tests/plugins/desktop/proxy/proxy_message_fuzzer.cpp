// Messages as the other process of the encoder proxy sends them: the tag is
// taken, then the values of whatever tag it names.
#include <cstddef>
#include <cstdint>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "proxy/proxy_message.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

desktop::proxy_message message_of(const std::uint8_t* data, std::size_t size) {
  return desktop::proxy_message(
      vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data), static_cast<int>(size)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  desktop::proxy_message message = message_of(data, size);
  int tag = 0;
  if (!message.take_tag(tag)) return 0;
  try {
    switch (static_cast<desktop::proxy_tag>(tag)) {
      case desktop::proxy_tag::check_in: message.pid(); break;
      case desktop::proxy_tag::log_line: message.line(); break;
      case desktop::proxy_tag::settings:
        // Both directions' forms: the flag, and the settings record.
        try {
          desktop::proxy_message flag = message_of(data, size);
          int again = 0;
          flag.take_tag(again);
          flag.flag();
        } catch (const vopa::exception&) {
        }
        message.settings();
        break;
      case desktop::proxy_tag::black_screen_end: message.value64(); break;
      case desktop::proxy_tag::local_whiteboard: message.byte(); break;
      case desktop::proxy_tag::driver_up: message.driver_id(); break;
      default: message.rest().size(); break;
    }
  } catch (const vopa::exception&) {
  }
  return 0;
}
