// Whatever the peer plug-in sends, on the plug-in socket or forwarded from
// the session channel, the desktop socket takes it without failing and stays
// up: a well-formed command afterwards still works, and closing the socket
// stops every runner and lets every stream transport go.
//
// Input: the first byte chooses the peer's desktop version (1, 5, 10 or 11)
// and the side (bit 2: client); then buffers, each after a byte whose bit 0
// says where it goes (1 the command operation, 0 the receive path) and whose
// other bits its length (0 to 127, cut short by the end of the input).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "context/desktop_counters.h"
#include "host_doubles.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/xapi_netbuf.h"
#include "runner_doubles.h"
#include "socket/desktop_socket.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::int32_t versions[] = {1, 5, 10, 11};
  const std::int32_t version = versions[data[0] & 3];
  const bool client = (data[0] & 4) != 0;

  auto settings = std::make_shared<shell_test::settings_map>();
  for (const char* key : {"desktop.view", "desktop.stream", "desktop.clipboard", "desktop.stream_control"}) {
    settings->set(key, "true");
  }
  const vopa_abi::refc_obj<shell_test::fake_transport> transport(new shell_test::fake_transport);
  const vopa_abi::refc_obj<shell_test::fake_program> program(
      new shell_test::fake_program(shell_test::fresh_root(), client, settings));
  const vopa::refc_obj<shell_test::fake_factory> factory(new shell_test::fake_factory);
  desktop::desktop_socket* socket = desktop::desktop_socket::open(
      transport.get(), program.get(), version, vopa::refc_obj<desktop::runner_factory>(factory.get()));
  const vopa_abi::refc_obj<plugin_abi::socket_sink> host(socket);

  for (std::size_t at = 1; at < size;) {
    const bool to_command = (data[at] & 1) != 0;
    std::size_t length = data[at] >> 1;
    ++at;
    if (length > size - at) length = size - at;
    const vopa::netbuf bytes =
        vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data + at), static_cast<int>(length));
    at += length;
    const std::int32_t result = to_command ? socket->command(xapi_in<vopa::netbuf>(&bytes))
                                           : socket->received(xapi_in<vopa::netbuf>(&bytes));
    require(result == 0);
  }

  vopa::netbuf level;
  vopa::vopa_packet<std::string>::push(level, std::string("module_whiteboard_new_2"));
  socket->command(xapi_in<vopa::netbuf>(&level));
  require(socket->whiteboard_level() == 2);

  require(socket->closed() == 0);
  for (const auto& runner : factory->streams) require(runner->saw("stop") || !runner->saw("start"));
  for (const auto& runner : factory->views) require(runner->saw("stop") || !runner->saw("start"));
  factory->streams.clear();
  factory->views.clear();
  require(desktop::counters().jorm_trans_count.load() == 0);
  require(desktop::counters().jorm_sink_count.load() == 0);
  return 0;
}
