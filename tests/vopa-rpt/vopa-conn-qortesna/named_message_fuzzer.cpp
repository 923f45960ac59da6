// A received named message: decoding takes no more than the message holds
// and never throws, and whatever it decodes encodes back into a message that
// decodes to the same name and arguments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "vopa-conn-qortesna/named_message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vopa::netbuf message =
      vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const vopa::named_message decoded = vopa::named_message::decode(message);
  if (decoded.name.size() + static_cast<size_t>(decoded.arguments.size()) > size) __builtin_trap();
  if (message.size() != static_cast<int>(size)) __builtin_trap();

  vopa::netbuf again = decoded.arguments;
  vopa::named_message::encode(decoded.name, again);
  const vopa::named_message round = vopa::named_message::decode(again);
  if (round.name != decoded.name || round.arguments.to_string() != decoded.arguments.to_string())
    __builtin_trap();
  return 0;
}
