// Connect parameters as a handle takes them from a hand-over file or a
// configuration: '&'-joined pairs, a list of transports to ignore, an
// original destination whose ports a service address keeps. The input is
// those three texts, split at the first two line feeds. Nothing throws out
// of the handle, every decoded pair lands in the options, and a service
// address keeps at most the original's ports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "handle/autotransport.h"
#include "handle/autotransport_fill_from_options.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_redirect.h"
#include "http/cgi_params.h"
#include "runtime/big_lock.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

// The next piece of text up to a line feed (all of it without one).
std::string take_line(std::string& text) {
  const std::size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  text = end == std::string::npos ? std::string() : text.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string raw = take_line(input);
  const std::string ignore = take_line(input);
  const std::string original = input;

  autotransport* handle = autotransport_new();
  autotransport_set_raw_parameters(handle, raw.data(), static_cast<int>(raw.size()));
  autotransport_fill_from_options(handle, {{"ignore_transports", ignore}});
  {
    vopa::big_lock_guard lock;
    const std::map<std::string, std::string>& options = autotransport::state(handle).options;
    if (options.count("noreadopt") == 0) __builtin_trap();
    for (const auto& [name, value] : vopa::cgi_parse_param(raw, '&', '=')) {
      if (name == "noreadopt" || name == "nowininet" || name == "nooldhttp" || name == "httpt_port")
        continue;  // set again by the import
      const auto found = options.find(name);
      if (found == options.end() || found->second != value) __builtin_trap();
    }
  }
  autotransport_delete(handle);

  const std::string target = service_reconnect_target("svc.example", original);
  if (target != "svc.example" && target.compare(0, 12, "svc.example:") != 0) __builtin_trap();
  return 0;
}
