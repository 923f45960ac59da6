// A control-channel payload from the relay: it decodes or throws
// vopa::exception, nothing else.
#include <cstddef>
#include <cstdint>

#include "base/exception.h"
#include "mux/mux_control.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vopa::netbuf message =
      vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data), static_cast<int>(size));
  try {
    const vopa::mux_control decoded = vopa::mux_control::decode(message);
    // Decoding may only hand back bytes cut out of the message, so a payload longer than the
    // message means a read outside it. The trap turns that into a crash, which the catch below
    // cannot swallow.
    if (decoded.payload.size() > message.size()) __builtin_trap();
  } catch (const vopa::exception&) {
  }
  return 0;
}
