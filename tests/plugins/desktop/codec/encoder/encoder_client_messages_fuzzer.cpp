// The encoder's reading of a viewer's messages after the handshake, with a
// scripted driver and every control on. The bytes delivered whole and in
// pieces of 1, 2, 3, ... bytes must leave the same injections, clipboard
// texts, whiteboard events and end of stream. (Updates may differ: a pass
// runs after each delivered piece that completes a request.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "plugins/desktop/codec/fakes/encoder_transport.h"
#include "plugins/desktop/codec/fakes/recording_whiteboard.h"
#include "plugins/desktop/codec/fakes/scripted_desktop_driver.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-rpt/runtime/manual_executor.h"

namespace {

using jorm_test::scripted_desktop_driver;

struct outcome {
  std::vector<scripted_desktop_driver::key_call> keys;
  std::vector<scripted_desktop_driver::mouse_call> pointer;
  std::vector<std::string> clipboard;
  std::vector<std::string> whiteboard;
  int closes = 0;
  bool operator==(const outcome&) const = default;
};

template <class Deliver>
outcome play(Deliver deliver) {
  vopa_test::manual_executor executor;
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(320, 200));
  vopa::refc_obj<jorm_test::recording_whiteboard> board(new jorm_test::recording_whiteboard);
  vopa::refc_obj<jorm_test::encoder_transport> transport(new jorm_test::encoder_transport);
  jorm::set_desktop_driver_factory(
      [driver](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(driver.get()); });
  jorm::set_whiteboard_factory(
      [board](int) { return vopa::refc_obj<jorm::whiteboard_driver>(board.get()); });

  outcome o;
  {
    jorm::encoder_runtime rt;
    rt.executor = executor.as_executor();
    rt.post_after = [](long long, std::function<void()>) {};
    vopa::refc_obj<jorm::encoder> enc(new jorm::encoder(
        vopa::refc_obj<jorm::encoder_ifc::transport>(transport.get()), std::move(rt)));
    jorm::encoder_settings s;
    s.control_keyboard = s.control_mouse = s.control_clipboard = s.clipboard_accept = true;
    s.accept_whiteboard = true;
    enc->set_settings(s);
    enc->start();
    enc->received(vopa::netbuf::from_string(std::string("RFB 003.009\n") + '\x01' + '\x01'));
    executor.execute_tasks();
    transport->take();
    deliver(*enc, executor);
    o.closes = transport->closes();
  }
  executor.execute_tasks();
  o.keys = driver->key_calls();
  o.pointer = driver->mouse_calls();
  o.clipboard = driver->clipboard_calls();
  o.whiteboard = board->calls();
  jorm::set_desktop_driver_factory({});
  jorm::set_whiteboard_factory({});
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const outcome whole = play([&](jorm::encoder& enc, vopa_test::manual_executor& ex) {
    enc.received(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data),
                                           static_cast<int>(size)));
    ex.execute_tasks();
  });
  const outcome pieces = play([&](jorm::encoder& enc, vopa_test::manual_executor& ex) {
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
      enc.received(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(piece),
                                             static_cast<int>(length)));
      ex.execute_tasks();
    });
  });
  if (!(whole == pieces)) std::abort();
  // Every injected position lies on the screen.
  for (const auto& m : whole.pointer) {
    if (m.position.x < 0 || m.position.x >= 320 || m.position.y < 0 || m.position.y >= 200) {
      std::abort();
    }
  }
  return 0;
}
