// Messages as the other process of the encoder proxy sends them: the tag is
// taken, then the values of whatever tag it names. Whatever one end reads,
// packed again as the other end packs it, reads back the same; stream bytes
// cut for sending join up to the same bytes, no piece over the limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "proxy/proxy_message.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

desktop::proxy_message message_of(const std::uint8_t* data, std::size_t size) {
  return desktop::proxy_message(
      vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data), static_cast<int>(size)));
}

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// A reading of what was packed again, which must not fail.
template <class Read>
auto reread(Read read) {
  try {
    return read();
  } catch (...) {
    __builtin_trap();
  }
}

// The message the other end makes of a tag and its values.
desktop::proxy_message packed(desktop::proxy_tag tag, vopa::netbuf payload) {
  desktop::proxy_message message(desktop::pack_message(tag, std::move(payload)));
  int again = -1;
  require(message.take_tag(again) && again == static_cast<int>(tag));
  return message;
}

void check_stream_bytes(const vopa::netbuf& bytes, int chunk) {
  std::string joined;
  for (const vopa::netbuf& piece : desktop::split_stream_bytes(bytes, chunk)) {
    require(piece.size() > 0 && piece.size() <= chunk);
    joined += piece.to_string();
  }
  require(joined == bytes.to_string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using enum desktop::proxy_tag;
  if (size > (1u << 20)) return 0;
  desktop::proxy_message message = message_of(data, size);
  int tag = 0;
  if (!message.take_tag(tag)) return 0;
  try {
    switch (static_cast<desktop::proxy_tag>(tag)) {
      case check_in: {
        const pid_t pid = message.pid();
        require(reread([&] { return packed(check_in, desktop::pid_payload(pid)).pid(); }) == pid);
        break;
      }
      case log_line: {
        const std::string line = message.line();
        require(reread([&] { return packed(log_line, desktop::line_payload(line)).line(); }) == line);
        break;
      }
      case settings:
        // Both directions' forms: the flag, and the settings record.
        try {
          desktop::proxy_message flag = message_of(data, size);
          int again = 0;
          flag.take_tag(again);
          const bool active = flag.flag();
          require(reread([&] { return packed(settings, desktop::flag_payload(active)).flag(); }) == active);
        } catch (const vopa::exception&) {
        }
        message.settings();
        break;
      case black_screen_end: {
        const std::int64_t value = message.value64();
        require(reread([&] { return packed(black_screen_end, desktop::value64_payload(value)).value64(); }) ==
                value);
        break;
      }
      case local_whiteboard: {
        const bool on = message.byte();
        require(reread([&] { return packed(local_whiteboard, desktop::byte_payload(on)).byte(); }) == on);
        break;
      }
      case driver_up: {
        const std::uint32_t id = message.driver_id();
        require(reread([&] { return packed(driver_up, desktop::driver_payload(id)).driver_id(); }) == id);
        break;
      }
      default: {
        const vopa::netbuf bytes = message.rest();
        require(reread([&] { return packed(stream_bytes, bytes).rest().to_string(); }) == bytes.to_string());
        check_stream_bytes(bytes, 1 + (size > 0 ? data[0] % 16 : 0));
        check_stream_bytes(bytes, desktop::max_stream_chunk());
        break;
      }
    }
  } catch (const vopa::exception&) {
  }
  return 0;
}
