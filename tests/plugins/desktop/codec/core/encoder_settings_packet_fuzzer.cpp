// The encoder settings as the proxy process receives them from the plug-in.
// Reading from one string and from a netbuf of many chunks gives the same
// outcome; a record that was read writes back to bytes that read to the same
// record, using up exactly what was written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/exception.h"
#include "core/encoder_settings.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

struct outcome {
  std::optional<jorm::encoder_settings> settings;
  std::string left_or_error;
  bool operator==(const outcome&) const = default;
};

std::string bytes_of(const std::string& c) { return c; }
std::string bytes_of(const vopa::netbuf& c) { return c.to_string(); }

template <class Carrier>
outcome read(Carrier c) {
  outcome result;
  try {
    jorm::encoder_settings s;
    jorm::pop_encoder_settings(c, s);
    result.settings = s;
    result.left_or_error = bytes_of(c);
  } catch (const vopa::exception& e) {
    result.left_or_error = e.what();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const outcome whole = read(std::string(reinterpret_cast<const char*>(data), size));
  const outcome pieces = read(qor::fuzz::chunked_netbuf(data, size));
  if (!(whole == pieces)) __builtin_trap();
  if (!whole.settings) return 0;

  std::string written;
  jorm::push_encoder_settings(written, *whole.settings);
  const outcome back = read(written);
  if (back.settings != whole.settings || !back.left_or_error.empty()) __builtin_trap();
  return 0;
}
