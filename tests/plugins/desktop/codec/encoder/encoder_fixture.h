#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "plugins/desktop/codec/fakes/encoder_transport.h"
#include "plugins/desktop/codec/fakes/recording_whiteboard.h"
#include "plugins/desktop/codec/fakes/scripted_desktop_driver.h"
#include "pixels/pixel_format.h"
#include "pixels/server_init.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"
#include "vopa-rpt/runtime/manual_executor.h"

namespace jorm {

// The encoder's state as the tests see it.
struct encoder_probe {
  explicit encoder_probe(encoder& e) : enc(e) {}
  int proto_state() const { return enc.m_proto_state; }
  bool compact() const { return enc.m_caps.compact; }
  const Region& requested() const { return enc.m_requested; }
  std::int32_t preferred() const { return enc.m_preferred_encoding; }
  const std::set<std::int32_t>& encodings() const { return enc.m_encodings; }
  bool send_pixel_format() const { return enc.m_send_pixel_format; }
  bool send_unicode_flags() const { return enc.m_send_unicode_flags; }
  bool rebuild_translators() const { return enc.m_rebuild_translators; }
  bool clear_encoders() const { return enc.m_clear_encoders; }
  std::uint8_t jpeg_level() const { return enc.m_request_jpeg_level; }
  bool lossy() const { return enc.m_request_lossy; }
  const pixel_format& client_format() const { return enc.m_client_format; }
  const std::set<std::uint32_t>& pressed() const { return enc.m_pressed_keys; }
  std::uint32_t options_word() const { return enc.m_options_word; }
  bool local_user_active() const { return enc.m_local_user_active; }
  std::uint64_t input_size() const { return static_cast<std::uint64_t>(enc.m_input.size()); }
  bool copies_accepted() const { return enc.m_tracker.copies_accepted(); }
  encoder& enc;
};

}  // namespace jorm

namespace jorm_test {

// Client-side bytes, written with the stream writers.
class client_bytes {
 public:
  client_bytes& u8(std::uint8_t v) { return put([&] { m_out.write_u8(v); }); }
  client_bytes& u16(std::uint16_t v) { return put([&] { m_out.write_u16(v); }); }
  client_bytes& u32(std::uint32_t v) { return put([&] { m_out.write_u32(v); }); }
  client_bytes& text(const std::string& t) {
    return put([&] { m_out.write_bytes(t.data(), t.size()); });
  }
  client_bytes& set_pixel_format(const jorm::pixel_format& f) {
    u8(0).u8(0).u8(0).u8(0);
    return put([&] { jorm::write_pixel_format(m_out, f); });
  }
  client_bytes& set_encodings(const std::vector<std::int32_t>& list) {
    return put([&] {
      m_out.write_set_encodings(list.data(), static_cast<std::uint16_t>(list.size()));
    });
  }
  client_bytes& update_request(bool incremental, const vopa_abi::Rect& r, std::uint8_t extra = 0) {
    u8(3).u8(static_cast<std::uint8_t>((incremental ? 1 : 0) | extra));
    return u16(static_cast<std::uint16_t>(r.left))
        .u16(static_cast<std::uint16_t>(r.top))
        .u16(static_cast<std::uint16_t>(r.width))
        .u16(static_cast<std::uint16_t>(r.height));
  }
  client_bytes& key(bool down, std::uint32_t key, std::uint16_t kind = 0) {
    return u8(4).u8(down ? 1 : 0).u16(kind).u32(key);
  }
  client_bytes& pointer(std::uint8_t mask, std::uint16_t x, std::uint16_t y) {
    return u8(5).u8(mask).u16(x).u16(y);
  }
  client_bytes& cut_text(const std::string& t) {
    return put([&] { m_out.write_cut_text(t, 6); });
  }
  std::string str() {
    m_out.flush();
    return m_out.output().to_string();
  }

 private:
  template <class F>
  client_bytes& put(F f) {
    f();
    return *this;
  }
  jorm::stream_out_nb m_out;
};

// An encoder on a manual executor with a scripted driver, a recording
// transport and recording whiteboards. Posted work runs when the test
// calls run(); delayed work is kept in `delayed`.
class encoder_fixture : public ::testing::Test {
 protected:
  encoder_fixture() {
    jorm::set_desktop_driver_factory([d = driver](const vopa::executor&) {
      return vopa::refc_obj<jorm::desktop_driver>(d.get());
    });
    jorm::set_whiteboard_factory([this](int kind) {
      return vopa::refc_obj<jorm::whiteboard_driver>(kind == 0 ? remote.get() : local.get());
    });
    jorm::encoder_runtime rt;
    rt.executor = executor.as_executor();
    rt.post_after = [this](long long ms, std::function<void()> job) {
      delayed.emplace_back(ms, std::move(job));
    };
    enc = vopa::refc_obj<jorm::encoder>(new jorm::encoder(
        vopa::refc_obj<jorm::encoder_ifc::transport>(transport.get()), std::move(rt)));
  }
  ~encoder_fixture() override {
    enc.reset();
    delayed.clear();
    executor.execute_tasks();
    jorm::set_desktop_driver_factory({});
    jorm::set_whiteboard_factory({});
    jorm::set_monitor_source({});
  }

  void run() { executor.execute_tasks(); }
  void feed(const std::string& bytes) {
    enc->received(vopa::netbuf::from_string(bytes));
    run();
  }
  // Starts and answers the handshake with the given version, security type
  // 1 and ClientInit; the server's bytes so far are taken.
  void handshake(const std::string& version = "RFB 003.008\n") {
    enc->start();
    run();
    feed(version);
    feed(std::string(1, '\x01'));  // security type
    feed(std::string(1, '\x01'));  // ClientInit, shared
    transport->take();
  }
  // Keeps what the viewer asked for pending: the first update pass meets a
  // grab error with a delay, and its retry waits in `delayed`.
  void hold_updates() {
    grab_step wait;
    wait.error_delay = 40;
    driver->script(wait);
  }
  // Settings with every viewer control on.
  static jorm::encoder_settings control_all() {
    jorm::encoder_settings s;
    s.control_keyboard = true;
    s.control_mouse = true;
    s.control_clipboard = true;
    s.clipboard_accept = true;
    return s;
  }
  jorm::encoder_probe probe() { return jorm::encoder_probe(*enc); }

  vopa_test::manual_executor executor;
  vopa::refc_obj<encoder_transport> transport{new encoder_transport};
  vopa::refc_obj<scripted_desktop_driver> driver{new scripted_desktop_driver(640, 480)};
  vopa::refc_obj<recording_whiteboard> remote{new recording_whiteboard};
  vopa::refc_obj<recording_whiteboard> local{new recording_whiteboard};
  std::vector<std::pair<long long, std::function<void()>>> delayed;
  vopa::refc_obj<jorm::encoder> enc;
};

}  // namespace jorm_test
