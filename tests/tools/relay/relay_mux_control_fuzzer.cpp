// A control message of channel 0 as a client sends it to the relay. It
// decodes or is refused with vopa::exception, nothing else; a decoded "open",
// "ping" or "connection-keys", encoded again as a client writes it, decodes
// to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/exception.h"
#include "tools/relay/mux_control.h"

namespace {

using standin::mux_control;

void require(bool condition) {
  if (!condition) std::abort();
}

std::string encoded(const mux_control& c) {
  if (c.command == "open") return standin::mux_request::open(c.tls, c.service, c.channel);
  if (c.command == "ping") return standin::mux_request::ping(c.data);
  if (c.command == "connection-keys") return standin::mux_request::connection_keys(c.data);
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mux_control decoded;
  try {
    decoded = mux_control::decode(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const vopa::exception&) {
    return 0;
  }
  const std::string again = encoded(decoded);
  if (again.empty()) return 0;
  const mux_control back = mux_control::decode(again);
  require(back.command == decoded.command && back.tls == decoded.tls &&
          back.service == decoded.service && back.channel == decoded.channel &&
          back.data == decoded.data);
  return 0;
}
