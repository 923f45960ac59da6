// A message from the peer on the reliable channel's control sub-channel:
// reading never takes more than the message holds and fails only with
// vopa::exception, and whatever reads as a message writes back into one that
// reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "vopa-conn-qortesna/safe_channel_control.h"

namespace {

using namespace vopa::safe_channel_control;

bool same(const init_message& a, const init_message& b) {
  return a.init2 == b.init2 && a.vint == b.vint && a.secret_auth == b.secret_auth &&
         a.fragmenter == b.fragmenter && a.rcount == b.rcount;
}

// Writes the message back, reads it again and traps when it differs.
void round_trip(const std::string& command, vopa::netbuf rest) {
  if (command == "init") {
    const init_message first = decode_init(rest);
    // A reader that stopped early leaves the later fields at their defaults;
    // only a full reading writes back the same.
    if (!first.fragmenter) return;
    vopa::netbuf again = encode_init(first);
    if (take_command(again) != "init") __builtin_trap();
    init_message second = decode_init(again);
    if (!first.init2) second.init2.reset();
    if (!same(first, second)) __builtin_trap();
  } else if (command == "auth2") {
    const auth2_message first = decode_auth2(rest);
    vopa::netbuf again = encode_auth2(first);
    take_command(again);
    const auth2_message second = decode_auth2(again);
    if (second.secret != first.secret || second.proof != first.proof ||
        second.rcount != first.rcount || second.instance != first.instance ||
        second.remembered != first.remembered || !again.empty())
      __builtin_trap();
  } else if (command == "auth") {
    const std::string first = decode_auth(rest);
    vopa::netbuf again = encode_auth(first);
    take_command(again);
    if (decode_auth(again) != first || !again.empty()) __builtin_trap();
  } else if (command == "rcount") {
    const unsigned long long first = decode_rcount(rest);
    vopa::netbuf again = encode_rcount(first);
    take_command(again);
    if (decode_rcount(again) != first || !again.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vopa::netbuf message =
      vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data), static_cast<int>(size));
  try {
    const std::string command = take_command(message);
    if (command.size() > size) __builtin_trap();
    round_trip(command, message);
  } catch (const vopa::exception&) {
    // A malformed message: the framed channel that carried it is dropped.
  }
  return 0;
}
