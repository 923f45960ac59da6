// Base64 text from a peer: decoding either succeeds or throws the decode
// error, and what it decodes to comes back unchanged through encode and
// decode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "support/fuzz/fuzz_runtime.h"
#include "text/base64.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // encoding writes into a netbuf
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    riro::decode_base64(bytes, riro::base64_encoding);
  } catch (const vopa::exception&) {
    return 0;
  }
  std::string again =
      riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding)
          .to_string();
  riro::decode_base64(again, riro::base64_encoding);
  if (again != bytes) __builtin_trap();
  return 0;
}
