// Restore files as the next start finds them: reading either gives an
// object or throws vopa::exception, and what was read, written again, reads
// back the same, without the desk's key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "session/restore_file.h"
#include "support/fuzz/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qorjson::element state;
  try {
    state = qor_tesna::decode_restore_file(bytes);
  } catch (const vopa::exception&) {
    return 0;
  }
  if (state.kind() != qorjson::kind_object) __builtin_trap();

  const qorjson::element again = qor_tesna::decode_restore_file(qor_tesna::encode_restore_file(state).to_string());
  if (again.c_get("session_params.desk_private_key")) __builtin_trap();
  if (state.c_get("session_params.desk_private_key")) state["session_params"].reset("desk_private_key");
  if (!again.equal(state)) __builtin_trap();
  return 0;
}
