// What a client sends on the channels of the relay's services, as frames:
// the first byte picks the service ("QORRPC", "QORMSG", "PLUGINS", "QORT2"),
// the rest is cut into frame payloads of 1, 2, 3, ... bytes. No input may
// crash a service or make it throw; a service that refuses the input ends
// its channel, after which it sends nothing more. Every QORRPC answer is
// a whole length-line packet, a reply or the relay's close_connection call
// (numbered like every call of the relay) when a close call ends a session; its control calls (logins, sessions,
// roles) work on the same sessions as the QORT2 channel, with a hang and a
// failure armed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fuzz/input_pieces.h"
#include "tests/tools/relay/manual_timer.h"
#include "tests/tools/relay/recording_mux_channel.h"
#include "tools/relay/control_hooks.h"
#include "tools/relay/length_line_reader.h"
#include "tools/relay/plugins_service.h"
#include "tools/relay/qormsg_hub.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/results_intake.h"
#include "tools/relay/server_calls.h"
#include "tools/relay/session_ends.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The relay's own call that ends a session: its call number (they count
// from 1 over the relay's life), a line feed, "close_connection".
bool is_close_call(const std::string& packet) {
  const std::size_t end = packet.find('\n');
  if (end == 0 || end == std::string::npos) return false;
  for (std::size_t i = 0; i < end; ++i)
    if (packet[i] < '0' || packet[i] > '9') return false;
  return packet.compare(end + 1, std::string::npos, "close_connection") == 0;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  standin::mux_service_table services;
  standin::relay_sessions sessions;
  // One hung and one failed call, so that the hooks' paths meet any input.
  standin::control_hooks hooks;
  hooks.hang(23);
  hooks.fail(10, 8, "");
  // A close call ends the session it names; a result is taken or refused.
  standin::server_calls calls;
  relay_test::manual_timer timer;
  standin::session_ends ends(sessions, calls, timer);
  standin::results_intake results(sessions);
  standin::add_qorrpc_service(services, sessions, standin::qorrpc_answer::plain,
                              {&hooks, &calls, &ends, &results});
  standin::qormsg_hub messages;
  messages.add_to(services, &results);
  standin::add_plugins_service(services, "/nonexistent-relay-fuzz-folder");
  sessions.add_to(services);
  const char* names[] = {"QORRPC", "QORMSG", "PLUGINS", "QORT2"};
  const std::string name = names[data[0] % 4];

  auto channel = std::make_shared<relay_test::recording_channel>();
  std::unique_ptr<standin::mux_service> service = services.at(name)(standin::mux_service_context{1, {}, nullptr});
  service->opened(channel);
  qor::fuzz::for_each_piece(data + 1, size - 1, [&](const uint8_t* piece, std::size_t length) {
    if (channel->ended) return;
    service->received(*channel, std::string_view(reinterpret_cast<const char*>(piece), length));
  });
  service->closed();
  service.reset();
  timer.run_all();
  require(!channel->used_after_end);

  if (name == "QORRPC") {
    standin::length_line_reader answers;
    answers.append(channel->sent());
    std::size_t taken = 0;
    while (std::optional<std::string> packet = answers.next()) {
      // A reply, or the relay's own call that ends the session.
      require(packet->rfind("result ", 0) == 0 || is_close_call(*packet));
      taken += standin::length_line_packet(*packet).size();
    }
    require(taken == channel->sent().size());
  }
  return 0;
}
