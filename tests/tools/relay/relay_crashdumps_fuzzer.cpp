// Messages a client sends on the relay's "CRASHDUMPS" channel: the first
// byte picks the knobs, then each message follows its length (two bytes,
// big-endian); a last one cut short is sent as it is. No input may crash the service or make it throw; a service that
// refuses a message ends its channel and sends nothing more; every reply is
// a command the client knows with its id; and the folder holds nothing but
// the relay's own names.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tests/tools/relay/recording_mux_channel.h"
#include "tools/relay/crashdump_store.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string folder = (std::filesystem::temp_directory_path() / "qor_crashdumps_fuzz.XXXXXX").string();
  require(::mkdtemp(folder.data()) != nullptr);
  {
    standin::crashdump_store store(folder + "/dumps");
    if ((data[0] & 1) != 0) store.decline("*");
    if ((data[0] & 2) != 0) store.decline("a");
    if ((data[0] & 4) != 0) store.set_answer(standin::crashdump_answer::error);
    standin::mux_service_table services;
    store.add_to(services);
    auto channel = std::make_shared<relay_test::recording_channel>();
    std::unique_ptr<standin::mux_service> service =
        services.at("CRASHDUMPS")(standin::mux_service_context{1, {}});
    service->opened(channel);
    for (std::size_t at = 1; at < size && !channel->ended;) {
      std::size_t length = data[at];
      if (at + 1 < size) length = length * 256 + data[at + 1];
      at += 2;
      if (at >= size) break;
      length = std::min(length, size - at);
      service->received(*channel, std::string_view(reinterpret_cast<const char*>(data + at), length));
      at += length;
    }
    service->closed();
    require(!channel->used_after_end);
    for (std::string reply : channel->replies) {
      std::string command;
      vopa::vopa_packet<std::string>::pop(reply, command);
      unsigned long long id = 0;
      vopa::vopa_packet<unsigned long long>::pop(reply, id);
      if (command == "accept_crashdumps") {
        std::vector<unsigned long long> ids;
        vopa::vopa_packet<std::vector<unsigned long long>>::pop(reply, ids);
        require(reply.empty());
      } else {
        require((command == "crashdump_received" || command == "crashdump_error") && reply.empty());
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(store.folder())) {
      const std::string name = entry.path().filename().string();
      require(name == "index.txt" || name.rfind("crashdump-", 0) == 0);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
