// A remembered connection attempt as the selection reads it back from the
// caller's storage: any bytes either read as a candidate or raise the
// packet error, and a candidate read stores and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "support/fuzz/fuzz_runtime.h"
#include "transport/transport_candidate.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vopa::transport_candidate candidate;
  try {
    candidate = vopa::read_stored_form(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const vopa::exception&) {
    return 0;
  }
  const std::string stored = vopa::stored_form(candidate);
  const vopa::transport_candidate again = vopa::read_stored_form(stored);
  if (again.method != candidate.method || again.addresses != candidate.addresses ||
      again.ports != candidate.ports || again.lb != candidate.lb || vopa::stored_form(again) != stored)
    __builtin_trap();
  return 0;
}
