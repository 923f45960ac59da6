// A material file of the session channel as it may lie on disk: whatever it
// holds, setting up either side's context succeeds or fails with the text
// that names the path, and no byte of the file shows in that text.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/exception.h"
#include "session/session_tls.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/scratch_folder.h"
#include "tls/xyssl_ctx.h"

namespace {

// One file, rewritten for every input, in the folder of the process.
const std::string& material_path() {
  static const std::string path = qor::fuzz::scratch_folder() + "/material.pem";
  return path;
}

void check_side(bool desk) {
  const std::string& path = material_path();
  vopa::xyssl_ctx context;
  try {
    qor_tesna::setup_session_tls(context, {path, path, path}, desk);
  } catch (const vopa::exception& e) {
    const std::string text = e.description();
    if (text.rfind("session TLS ", 0) != 0 || text.size() < path.size() ||
        text.compare(text.size() - path.size(), path.size(), path) != 0)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(material_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  check_side(true);
  check_side(false);
  return 0;
}
