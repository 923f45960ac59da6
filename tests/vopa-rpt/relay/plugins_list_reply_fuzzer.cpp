// One server message on the PLUGINS_LIST channel, read by its protocol's
// received (service_reply_fuzz.h).
#include "vopa-rpt/relay/service_reply_fuzz.h"
#include "support/fuzz/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  service_test::fuzz_reply(service_test::protocol::plugins_list, data, size);
  return 0;
}
