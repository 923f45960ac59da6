#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/exception.h"
#include "decoder/client_messages.h"
#include "decoder/decoder_harness.h"
#include "drivers/clipboard_driver.h"
#include "drivers/driver_factories.h"
#include "runtime/scheduler_probes.h"

namespace jorm_test {

// Names parameterised cases after their `name`.
struct by_name {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& info) const {
    return info.param.name;
  }
};

// The viewing side's clipboard: texts the test queues come out of the poll
// one at a time; what the decoder puts on it is kept.
class fake_clipboard final : public jorm::clipboard_driver {
 public:
  void set_clipboard(const std::string& text) override {
    if (fail_set) throw vopa::exception("pasteboard unavailable");
    std::lock_guard<std::mutex> hold(m_lock);
    m_set.push_back(text);
  }
  bool poll_clipboard(std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_changes.empty()) return false;
    text = m_changes.front();
    m_changes.pop_front();
    return true;
  }
  void change(const std::string& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_changes.push_back(text);
  }
  std::vector<std::string> set_texts() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_set;
  }
  // Setting the local clipboard fails.
  std::atomic<bool> fail_set{false};

 private:
  mutable std::mutex m_lock;
  std::deque<std::string> m_changes;
  std::vector<std::string> m_set;
};

// Binds a fake clipboard for the decoders made while it lives.
class bound_clipboard {
 public:
  bound_clipboard() : clipboard(new fake_clipboard) {
    vopa::refc_obj<fake_clipboard> c = clipboard;
    jorm::set_clipboard_driver_factory([c] { return vopa::refc_obj<jorm::clipboard_driver>(c); });
  }
  ~bound_clipboard() { jorm::set_clipboard_driver_factory({}); }
  bound_clipboard(const bound_clipboard&) = delete;
  bound_clipboard& operator=(const bound_clipboard&) = delete;

  vopa::refc_obj<fake_clipboard> clipboard;
};

// A viewer on the relative clock of the test (from start_ms on), with a fake
// clipboard, past the handshake with a w x h server of the default 32-bit
// format. The decoder asks for `profile` before ServerInit; with "ZRLE_24"
// it decodes 32-bit pixels from then on.
struct viewer {
  struct options {
    std::int32_t width = 64;
    std::int32_t height = 48;
    std::int32_t frame_version = vopa_abi::image_frame_ifc::interface_version;
    const char* profile = "ZRLE_24";
    int minor = 8;
    long long start_ms = 1000;
  };

  explicit viewer(const options& o) : clock(o.start_ms) {
    h.transport->frame_version = o.frame_version;
    if (o.profile) h.dec->post_pixel_request(o.profile);
    h.executor.execute_tasks();
    server_script s;
    h.feed(s.handshake(o.minor).server_init(o.width, o.height).take());
    first_batch = h.transport->take_sent().substr(client_handshake(o.minor).size());
  }
  viewer() : viewer(options{}) {}

  jorm::decoder& dec() { return *h.dec; }
  void run() { h.executor.execute_tasks(); }
  // The client messages sent since the last call.
  std::vector<client_message> sent() { return parse_client_messages(h.transport->take_sent()); }
  std::vector<client_message> requests() { return of_type(sent(), client_type::update_request); }
  memory_frame& frame0() { return *h.transport->frame(0); }
  // Moves the test's clock; delayed requests due by then are posted, and
  // the decoder's tasks run.
  void at(long long ms) {
    clock.set(ms);
    run();
  }

  // Declared first: the clock outlives the decoder and its timers.
  sched_test::driven_clock clock;
  bound_clipboard clip;
  decoder_harness h;
  std::string first_batch;
};

// A ZRLE payload (plain form) of solid tiles of one 32-bit colour, for a
// w x h rectangle in a 24-bit true-colour format (three-byte pixels). A
// fresh zlib stream, as at the start of a connection or after a reset.
inline std::string solid_zrle(std::int32_t w, std::int32_t h, std::uint32_t rgb) {
  std::string tiles;
  for (std::int32_t ty = 0; ty < h; ty += 64)
    for (std::int32_t tx = 0; tx < w; tx += 64) {
      tiles += '\x01';
      tiles += static_cast<char>(rgb & 0xFF);
      tiles += static_cast<char>(rgb >> 8 & 0xFF);
      tiles += static_cast<char>(rgb >> 16 & 0xFF);
    }
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  std::string packed(tiles.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(tiles.data());
  z.avail_in = static_cast<uInt>(tiles.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  server_script length;
  length.u32(static_cast<std::uint32_t>(packed.size()));
  return length.take() + packed;
}

// A Cursor rectangle's header and payload in a 32-bit little-endian format:
// w x h pixels of `rgb`, and a mask with every pixel visible or none; the
// header in the compact form when asked.
inline std::string cursor_rect(std::int32_t hot_x_raw, std::int32_t hot_y_raw, std::int32_t w,
                               std::int32_t h, std::uint32_t rgb, bool visible = true,
                               bool compact = false) {
  server_script s;
  s.out.set_compact(compact);
  s.rect(hot_x_raw, hot_y_raw, w, h, -239).raw_pixels(w, h, rgb);
  const std::int32_t row = (w + 7) / 8;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < row; ++x) {
      std::uint8_t bits = 0;
      for (int b = 0; b < 8 && x * 8 + b < w; ++b) bits |= static_cast<std::uint8_t>(0x80 >> b);
      s.u8(visible ? bits : 0);
    }
  return s.take();
}

}  // namespace jorm_test
