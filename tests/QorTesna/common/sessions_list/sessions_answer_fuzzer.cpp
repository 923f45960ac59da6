// A list or info answer of the server, as JSON text: reading it never
// throws past the JSON reader, keeps at most the capped number of ids, and
// gives at least three group sizes, none negative; an info row is always an
// object with a text "status".
#include <cstddef>
#include <cstdint>

#include "base/exception.h"
#include "json/element.h"
#include "sessions_list/sessions_webapi.h"
#include "support/fuzz/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  qorjson::element answer;
  try {
    qorjson::element::parse_json(answer, reinterpret_cast<const char*>(data), static_cast<int>(size));
  } catch (const vopa::exception&) {
    return 0;
  }
  const qor_tesna::session_list_answer list = qor_tesna::read_session_list_answer(answer);
  if (list.ids.size() > qor_tesna::max_session_ids) __builtin_trap();
  if (list.outcome == qor_tesna::session_list_answer::listed) {
    if (list.sizes.size() < 3) __builtin_trap();
    for (long long each : list.sizes)
      if (each < 0) __builtin_trap();
  }
  if (auto info = qor_tesna::read_session_info_answer(answer)) {
    const qorjson::element* status = info->info.c_get("status");
    if (!info->info.c_object() || !status || status->kind() != qorjson::kind_string) __builtin_trap();
    if (info->status < 0 || info->status > 4) __builtin_trap();
  }
  return 0;
}
