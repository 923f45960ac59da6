// A translations packet from the relay's program folder: its sequence
// string is read or vopa::exception is thrown, and the string is never
// longer than the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/exception.h"
#include "tools/relay/translations_seq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::string seq = standin::translations_seq(std::string(reinterpret_cast<const char*>(data), size));
    if (seq.size() > size) std::abort();
  } catch (const vopa::exception&) {
  }
  return 0;
}
