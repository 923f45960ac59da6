// Bytes a client sends on the relay's "WEBAPI2" channel: the first byte
// picks the knobs, the rest goes to one channel whole and to another in
// pieces of 1, 2, 3, ... bytes. No input may crash the service or make it
// throw; both channels answer alike (the same bytes but for the random
// tokens, which have one length) and end alike; every reply is one framed
// packet of an element the client can read, then an id; nothing is sent
// after the channel ended or broke. The service answers the session methods
// from a small table, so the params are read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "packet/packet.h"
#include "support/fuzz/input_pieces.h"
#include "tests/tools/relay/recording_mux_channel.h"
#include "tools/relay/webapi_service.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}


// Reads one element from the end of `packet`: strings, numbers, arrays and
// objects, the kinds the service answers with.
void read_element(std::string& packet, int depth) {
  require(depth < 8);
  int kind = -1;
  vopa::vopa_packet<int>::pop(packet, kind);
  if (kind == 1) {
    std::string text;
    vopa::vopa_packet<std::string>::pop(packet, text);
    return;
  }
  if (kind == 4) {
    long long number = 0;
    vopa::vopa_packet<long long>::pop(packet, number);
    return;
  }
  require(kind == 2 || kind == 3);
  unsigned long long count = 0;
  vopa::vopa_packet<unsigned long long>::pop(packet, count);
  for (unsigned long long i = 0; i < count; ++i) {
    if (kind == 3) {
      std::string key;
      vopa::vopa_packet<std::string>::pop(packet, key);
    }
    read_element(packet, depth + 1);
  }
}

// Each framed reply holds an element and an id, or the id alone.
void check_replies(std::string sent) {
  while (!sent.empty()) {
    require(sent.size() >= 4);
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(sent[i]);
    require(sent.size() - 4 >= length);
    std::string payload = sent.substr(4, length);
    sent.erase(0, 4 + length);
    unsigned long long id = 0;
    vopa::vopa_packet<unsigned long long>::pop(payload, id);
    if (!payload.empty()) read_element(payload, 0);
    require(payload.empty());
  }
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  standin::webapi_knobs knobs;
  if ((data[0] & 1) != 0) knobs.reorder = 2 + (data[0] >> 5);
  if ((data[0] & 2) != 0) knobs.reply_id = standin::webapi_reply_id::duplicate;
  if ((data[0] & 4) != 0) knobs.reply_id = standin::webapi_reply_id::unknown;
  if ((data[0] & 8) != 0) knobs.no_reply = true;
  if ((data[0] & 16) != 0) knobs.break_connection = true;

  // A table with rows, so that the session methods read the params.
  standin::webapi_sessions table;
  table.put("7", 2, "123456789");
  table.add_made("987654321");
  standin::webapi_service webapi(&table);
  webapi.set_knobs(knobs);
  standin::mux_service_table services;
  webapi.add_to(services);
  const auto open = [&](const std::shared_ptr<relay_test::recording_channel>& channel) {
    std::unique_ptr<standin::mux_service> service =
        services.at("WEBAPI2")(standin::mux_service_context{1, {}});
    service->opened(channel);
    return service;
  };
  auto whole = std::make_shared<relay_test::recording_channel>();
  auto pieces = std::make_shared<relay_test::recording_channel>();
  std::unique_ptr<standin::mux_service> first = open(whole);
  std::unique_ptr<standin::mux_service> second = open(pieces);
  first->received(*whole, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  qor::fuzz::for_each_piece(data + 1, size - 1, [&](const uint8_t* piece, std::size_t length) {
    if (!pieces->ended)
      second->received(*pieces, std::string_view(reinterpret_cast<const char*>(piece), length));
  });
  first->closed();
  second->closed();
  require(!whole->used_after_end && !pieces->used_after_end);
  require(whole->ended == pieces->ended);
  require(whole->sent().size() == pieces->sent().size());
  check_replies(whole->sent());
  check_replies(pieces->sent());
  return 0;
}
