// Whatever the sharing side sends a view runner, as stream bytes or as the
// words its socket hands on, the runner takes without crashing: a word whose
// value does not parse fails with a vopa::exception (the socket logs and
// drops it), and the runner still ends and goes when its stream stops.
//
// Input: pieces, each after a byte whose low 4 bits choose where it goes
// (0 to 10: the stream's bytes or one of the ten words the runner knows,
// above: an unknown word) and whose high 4 bits, times 8, its length (cut
// short by the end of the input).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/exception.h"
#include "context/socket_session.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "shell_host.h"
#include "support/fuzz/fuzz_runtime.h"
#include "transport/transport_rec_i.h"
#include "view/view_runner.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The stream's transport: what the decoder answers goes nowhere.
class quiet_transport final : public jorm::transport_rec_i {
 public:
  void send(const vopa::netbuf&) override {}
  void close() override {}
  void record(const vopa::netbuf&) override {}
};

const char* const words[] = {"remote_control_enable", "remote_control_disable", "remote_stream_pause",
                             "remote_stream_play",    "local_user_active",      "local_user_pasive",
                             "desktop_driver_up",     "quality",                "res_black_screen",
                             "clipboard"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = shell_test::fresh_root();
  auto settings = std::make_shared<shell_test::settings_map>();
  settings->set("desktop.clipboard", "true");
  const vopa_abi::refc_obj<shell_test::framing_program> program(new shell_test::framing_program(root, settings));
  const vopa_abi::refc_obj<shell_test::fake_transport> socket(new shell_test::fake_transport);
  const vopa::refc_obj<desktop::socket_session> context(new desktop::socket_session(
      vopa_abi::refc_obj<plugin_abi::socket_trans>(socket.get()),
      vopa_abi::refc_obj<plugin_abi::session_program_ifc>(program.get()), 10));
  context->set_ready();
  vopa::refc_obj<desktop::sink> runner =
      desktop::create_view_runner(context, vopa::refc_obj<jorm::transport_rec_i>(new quiet_transport));
  runner->start();

  for (std::size_t at = 0; at < size;) {
    const unsigned where = data[at] & 0x0f;
    std::size_t length = static_cast<std::size_t>(data[at] >> 4) * 8;
    ++at;
    if (length > size - at) length = size - at;
    const std::string bytes(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // What throws here, the socket's receive path logs and drops: a value
    // that holds no packet integer, or a runner whose stream already ended
    // (bytes that broke the stream close it; its decoder is gone).
    try {
      if (where == 0)
        runner->received(vopa::netbuf::from_string(bytes));
      else
        require(runner->ioctl(where <= 10 ? words[where - 1] : "fuzzed_word", bytes).empty());
    } catch (const vopa::exception&) {
    }
  }

  const std::string node = "desktop." + dynamic_cast<desktop::view_runner&>(*runner).node_name();
  try {
    runner->stop();
  } catch (const vopa::exception&) {
  }
  runner.reset();
  const plugin::state tree(qor_tesna::plugin_v4::make_state_ifc(root));
  const auto gone = [&] {
    std::string state;
    return tree.state_get(node + ".state", state) && state == "deleted";
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gone() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  require(gone());
  return 0;
}
