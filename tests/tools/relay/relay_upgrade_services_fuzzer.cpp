// Messages a client sends to the relay's update-check services: the first
// byte picks the service (its value modulo 5) and whether the folders hold
// a plug-in, a program and translations (bit 3); then each message follows
// its length (two bytes, big-endian), a last one cut short sent as it is.
// No input may crash a service or make it throw; a service that refuses a
// message sends nothing more; every reply is a command its service sends,
// with all its fields.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tests/tools/relay/upgrade_services_fixture.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
T pop(std::string& message) {
  T value{};
  vopa::vopa_packet<T>::pop(message, value);
  return value;
}

// The folders, made once: one empty, one with a file of each kind.
struct folders {
  folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor_upgrade_fuzz.XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    std::filesystem::create_directory(root + "/empty");
    std::filesystem::create_directory(root + "/full");
    std::ofstream(root + "/full/a.so") << std::string(40000, 'a');
    std::ofstream(root + "/full/program") << "program bytes";
    std::string packet;
    vopa::vopa_packet<std::string>::push(packet, std::string());
    vopa::vopa_packet<std::string>::push(packet, std::string("s1"));
    vopa::vopa_packet<unsigned int>::push(packet, 0);
    vopa::vopa_packet<unsigned int>::push(packet, 0);
    std::ofstream(root + "/full/translations") << packet;
  }
  ~folders() { std::filesystem::remove_all(root); }
  std::string root;
};

// Takes one reply apart as its service writes it; false when it is not one.
bool well_formed(const std::string& service, std::string reply) {
  try {
    const auto command = pop<std::string>(reply);
    if (service == "PLUGINS_LIST") {
      require(command == "list");
      pop<std::vector<std::map<std::string, std::string>>>(reply);
    } else if (service == "PROGRAMS_LIST") {
      require(command == "boot-none" || command == "translations");
      if (command == "translations") pop<std::string>(reply);
    } else if (service == "PROGRAMS") {
      pop<std::string>(reply);  // the id
      require(command == "start" || command == "data" || command == "done");
      if (command == "start") {
        pop<std::string>(reply);
        pop<unsigned long long>(reply);
        pop<std::string>(reply);
        pop<unsigned long long>(reply);
      } else if (command == "data") {
        pop<std::string>(reply);
      }
    } else {
      pop<unsigned long long>(reply);  // the id
      require(command == "pkt" || command == "complete" || command == "error" ||
              command == "start" || command == "data" || command == "done");
      if (command == "pkt" || command == "error" || command == "data") pop<std::string>(reply);
      if (command == "start") pop<unsigned long long>(reply);
    }
  } catch (const vopa::exception&) {
    return false;
  }
  return reply.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const folders made;
  if (size == 0) return 0;
  static const char* const names[] = {"PLUGINS_LIST", "PLUGINS2", "PROGRAMS_LIST", "TRANSLATIONS",
                                      "PROGRAMS"};
  const std::string service_name = names[data[0] % 5];
  const std::string folder = made.root + ((data[0] & 8) != 0 ? "/full" : "/empty");
  relay_test::upgrade_service_bench bench(folder, folder);
  std::unique_ptr<standin::mux_service> service = bench.open(service_name);
  for (std::size_t at = 1; at < size && !bench.channel->ended;) {
    std::size_t length = data[at];
    if (at + 1 < size) length = length * 256 + data[at + 1];
    at += 2;
    if (at >= size) break;
    length = std::min(length, size - at);
    service->received(*bench.channel,
                      std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
  }
  service->closed();
  require(!bench.channel->used_after_end);
  const std::string reply_service = service_name == "PROGRAMS" ? "none" : service_name;
  for (const std::string& reply : bench.channel->replies) require(well_formed(reply_service, reply));
  for (const std::string& reply : bench.programs->replies) require(well_formed("PROGRAMS", reply));
  return 0;
}
