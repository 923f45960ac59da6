// A "module_plugin_" message comes from the peer: splitting and decoding it
// never throws, and whatever decodes in full is written back to bytes that
// decode to the same entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin_host/handshake_messages.h"

namespace {

// Compares name and version only. The size check must come first: the loop stops on a's end alone,
// so a shorter b would be read past its end.
template <class Set>
bool same_records(const Set& a, const Set& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->name != y->name || x->version != y->version) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto message = qor_tesna::split_handshake_message(text);
  if (message.command.find(' ') != std::string::npos) __builtin_trap();
  // Equal sizes mean no blank was found and the command is the whole text. Otherwise exactly one
  // blank was dropped: "check " splits into "check" and "", which rejoin to the same six bytes.
  if (message.command.size() != text.size() &&
      message.command + " " + message.payload != text) {
    __builtin_trap();
  }

  // Entries are compared rather than bytes, because a name the peer repeats is kept once and so
  // encodes shorter than it came.
  const auto requests = qor_tesna::decode_requests(message.payload);
  if (requests.complete &&
      !same_records(qor_tesna::decode_requests(qor_tesna::encode_requests(requests.entries)).entries,
                    requests.entries)) {
    __builtin_trap();
  }
  const auto acceptances = qor_tesna::decode_acceptances(message.payload);
  if (acceptances.complete) {
    const auto again =
        qor_tesna::decode_acceptances(qor_tesna::encode_acceptances(acceptances.entries)).entries;
    if (!same_records(again, acceptances.entries)) __builtin_trap();
    // Stepping both sets together relies on same_records having found equal sizes; ok is compared
    // here because same_records leaves it out.
    for (auto x = again.begin(), y = acceptances.entries.begin(); x != again.end(); ++x, ++y) {
      if (x->ok != y->ok) __builtin_trap();
    }
  }
  const auto channels = qor_tesna::decode_channels(message.payload);
  if (channels.complete &&
      qor_tesna::decode_channels(qor_tesna::encode_channels(channels.entries)).entries !=
          channels.entries) {
    __builtin_trap();
  }
  (void)qor_tesna::decode_names(message.payload);
  return 0;
}
