// A translations packet as a file or a download from the relay may hold it.
// The reader either fills the engine or throws one of the packet errors; it
// reads the same from one chunk as from a chunk per piece; it never touches
// the substitutes; and what it read, written back, reads the same again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QtUtils/translate/tr_packet_writer.h"
#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "translate/tr_engine.h"
#include "translate/tr_engine_packet.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

const vopa::tr_engine::substitute_map substitutes{{"Tesna", "Site"}};

struct outcome {
  std::string failure;
  vopa::tr_engine engine;
  std::string left;

  bool operator==(const outcome&) const = default;
};

outcome read(vopa::netbuf packet) {
  outcome result;
  result.engine.substitutes = substitutes;
  try {
    vopa::vopa_packet<vopa::tr_engine>::pop(packet, result.engine);
    result.left = packet.to_string();
  } catch (const vopa::exception& e) {
    result.failure = e.what();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the byte buffer's table
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const outcome whole = read(vopa::netbuf::from_string(std::string(reinterpret_cast<const char*>(data), size)));
  const outcome pieces = read(qor::fuzz::chunked_netbuf(data, size));
  require(whole == pieces);
  require(whole.engine.substitutes == substitutes);
  if (!whole.failure.empty()) {
    require(whole.failure == "error parsing packet" ||
            whole.failure == "number too big to be stored in native variable");
    return 0;
  }
  vopa::netbuf again = qor_test::tr_full_packet(whole.engine);
  const outcome reread = read(again);
  require(reread.failure.empty() && reread.left.empty() && reread.engine == whole.engine);
  return 0;
}
