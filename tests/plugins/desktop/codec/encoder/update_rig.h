#pragma once

// An encoder over a scripted desktop driver, run by the test itself: its
// executor is a queue the test empties, its delayed posts wait on a driven
// clock, and what it sends is read back by a small viewer that decodes
// every rectangle with the codec's own readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "fakes/encoder_transport.h"
#include "fakes/scripted_desktop_driver.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/rect_sink.h"
#include "meters/process_time_record.h"
#include "protocol/encodings.h"
#include "runtime/manual_executor.h"
#include "runtime/runtime_hooks.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"
#include "zrle/zrle_reader.h"

namespace upd_test {

inline std::atomic<long long> g_now{1000000};
inline long long driven_time() { return g_now.load(); }

// A processor that is never busy, its wall time the driven clock's.
inline bool idle_processor(bool, std::uint64_t& system, std::uint64_t& user, std::uint64_t& wall) {
  system = user = 0;
  wall = static_cast<std::uint64_t>(g_now.load()) * 1000u;
  return true;
}

// Holds the relative clock at a value the test moves, and the encoder's
// processor idle: its pacing follows the test, not the machine's load.
class driven_clock {
 public:
  driven_clock() {
    m_saved = vopa::x_relative_time.exchange(&driven_time);
    m_saved_times = jorm::x_process_times.exchange(&idle_processor);
  }
  ~driven_clock() {
    vopa::x_relative_time.store(m_saved);
    jorm::x_process_times.store(m_saved_times);
  }

 private:
  long long (*m_saved)() = nullptr;
  jorm::process_times_source m_saved_times = nullptr;
};

// One viewer-side frame: 0x00RRGGBB pixels.
class view_frame : public jorm::zrle_draw_target, public jorm::rect_sink {
 public:
  void resize(int w, int h) {
    width = w;
    height = h;
    pixels.assign(static_cast<std::size_t>(w) * h, 0xDEADBEEF);
  }
  std::uint32_t& at(int x, int y) { return pixels.at(static_cast<std::size_t>(y) * width + x); }
  void fill_rect(const vopa_abi::Rect& r, std::uint32_t colour) override {
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) at(x, y) = colour & 0xFFFFFF;
  }
  void put_pixels(const vopa_abi::Rect& r, const std::uint32_t* p, int stride) override {
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) at(r.left + x, r.top + y) = p[y * (stride / 4) + x] & 0xFFFFFF;
  }
  void put_pixels(const vopa_abi::Rect& r, const std::uint8_t* p, std::int32_t stride) override {
    put_pixels(r, reinterpret_cast<const std::uint32_t*>(p), stride);
  }
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// One rectangle as the viewer read it.
struct seen_rect {
  std::int32_t encoding;
  vopa_abi::Rect rect;
};

struct seen_update {
  int count = 0;  // the header's count
  std::vector<seen_rect> rects;
  std::vector<std::int32_t> encodings() const {
    std::vector<std::int32_t> out;
    for (const seen_rect& r : rects) out.push_back(r.encoding);
    return out;
  }
};

// Reads what the encoder sent after the handshake: updates, colour maps
// and cut texts, drawing the rectangles into frames 0 and 1. Fails the test
// on anything it cannot read whole.
class viewer {
 public:
  viewer(int w, int h, bool compact) : m_compact(compact) {
    frames[0].resize(w, h);
  }

  // Parses all of bytes; the updates read are appended to `updates`.
  void read(const std::string& bytes) {
    jorm::stream_in_mem in(bytes.data(), bytes.size());
    while (in.require(0) > 0) {
      const std::uint8_t type = in.read_u8();
      if (type == 0) {
        read_update(in);
      } else if (type == 1) {
        jorm::colour_map_update u;
        in.set_compact(m_compact);
        in.read_colour_map_entries(u);
        ++colour_maps;
      } else if (type == 3) {
        cut_texts.push_back(in.read_cut_text());
      } else {
        ADD_FAILURE() << "unexpected message " << int(type);
        return;
      }
    }
  }

  view_frame frames[2];
  int current = 0;
  std::vector<seen_update> updates;
  std::vector<std::string> cut_texts;
  int colour_maps = 0;
  jorm::pixel_format format;

 private:
  static std::int32_t signed_of(std::uint32_t v, bool compact) {
    if (!compact) return static_cast<std::int16_t>(v);
    return (v & 1) ? -static_cast<std::int32_t>((v - 1) / 2) : static_cast<std::int32_t>(v / 2);
  }

  void read_update(jorm::stream_in& in) {
    in.set_compact(m_compact);
    jorm::update_header h;
    in.read_update_header(h);
    const bool compact = in.compact();
    seen_update u;
    u.count = h.count;
    for (int i = 0; i < h.count; ++i) {
      seen_rect r;
      const std::uint32_t x = in.read_coord(), y = in.read_coord();
      r.rect.width = static_cast<std::int32_t>(in.read_coord());
      r.rect.height = static_cast<std::int32_t>(in.read_coord());
      r.encoding = static_cast<std::int32_t>(in.read_compact_u32());
      const bool is_signed = r.encoding == jorm::enc_focus_rect || r.encoding == jorm::enc_cursor ||
                             r.encoding == jorm::enc_cursor_pos;
      r.rect.left = is_signed ? signed_of(x, compact) : static_cast<std::int32_t>(x);
      r.rect.top = is_signed ? signed_of(y, compact) : static_cast<std::int32_t>(y);
      u.rects.push_back(r);
      if (!read_payload(in, r)) break;
    }
    updates.push_back(u);
  }

  void check_inside(const vopa_abi::Rect& r) {
    view_frame& f = frames[current];
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.left + r.width <= f.width && r.top + r.height <= f.height)
        << "rect " << r.left << "," << r.top << " " << r.width << "x" << r.height;
  }

  // False when the update ends here.
  bool read_payload(jorm::stream_in& in, const seen_rect& r) {
    const vopa_abi::Rect& q = r.rect;
    switch (r.encoding) {
      case jorm::enc_raw:
        EXPECT_EQ(q.width * q.height, 0) << "only empty Raw rectangles are sent";
        return true;
      case jorm::enc_copy_rect: {
        const int sx = static_cast<int>(in.read_coord()), sy = static_cast<int>(in.read_coord());
        check_inside(q);
        check_inside({sx, sy, q.width, q.height});
        view_frame& f = frames[current];
        std::vector<std::uint32_t> copy(f.pixels);
        for (int y = 0; y < q.height; ++y)
          for (int x = 0; x < q.width; ++x)
            f.at(q.left + x, q.top + y) = copy[static_cast<std::size_t>(sy + y) * f.width + sx + x];
        return true;
      }
      case jorm::enc_zrle: {
        check_inside(q);
        jorm::zrle_colour_map colours{};
        jorm::read_zrle_rect(in, m_inflater, q, format, colours, frames[current]);
        return true;
      }
      case jorm::enc_jpg:
        check_inside(q);
        m_jpeg.decode(frames[current], q, in);
        return true;
      case jorm::enc_back_buffer: {
        const int to = q.left, from = q.top;
        EXPECT_TRUE(to >= 0 && to <= 1 && from >= 0 && from <= 1);
        if (to == 1 && frames[1].width != frames[0].width) frames[1].resize(frames[0].width, frames[0].height);
        current = to;
        for (int i = 0; i < q.width; ++i) {
          const vopa_abi::Rect a = in.read_rect();
          back_buffer_areas.push_back(a);
          if (to != from)
            for (int y = a.top; y < a.top + a.height; ++y)
              for (int x = a.left; x < a.left + a.width; ++x) frames[to].at(x, y) = frames[from].at(x, y);
        }
        return q.height != 0;
      }
      case jorm::enc_desktop_size:
        frames[0].resize(q.width, q.height);
        frames[1].resize(0, 0);
        current = 0;
        return true;
      case jorm::enc_pixel_format:
        format = jorm::read_pixel_format(in);
        return true;
      case jorm::enc_cursor: {
        const std::uint64_t w = q.width, h = q.height;
        in.skip(w * h * (format.bpp / 8) + (w + 7) / 8 * h);
        return true;
      }
      case jorm::enc_update_options:
        options.push_back(std::uint32_t(q.left) | std::uint32_t(q.top) << 16);
        // The server reset its deflater: the inflater starts afresh too.
        if (q.left & 2) m_inflater = jorm::zlib_holder();
        return true;
      case jorm::enc_unicode_keys:
      case jorm::enc_focus_rect:
      case jorm::enc_cursor_pos:
        return true;
      default:
        ADD_FAILURE() << "unexpected encoding " << r.encoding;
        return false;
    }
  }

 public:
  std::vector<vopa_abi::Rect> back_buffer_areas;
  std::vector<std::uint32_t> options;  // of every UpdateOptions rectangle

 private:
  jorm::zlib_holder m_inflater;
  jorm::jpeg_decoder m_jpeg;
  bool m_compact;
};

// What the viewer lists and asks for.
struct client_setup {
  bool compact = false;  // version 3.9
  std::vector<std::int32_t> encodings{jorm::enc_zrle};
};

// The encoder, its scripted driver and its transport, run on the test's
// thread. Delayed posts wait until the clock is moved past them.
class update_rig {
 public:
  explicit update_rig(client_setup setup = {}, int w = 64, int h = 48)
      : m_view(w, h, setup.compact) {
    g_now.store(1000000);
    driver = vopa::refc_obj<jorm_test::scripted_desktop_driver>(new jorm_test::scripted_desktop_driver(w, h));
    jorm::set_desktop_driver_factory(
        [d = driver](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(d.get()); });
    transport = vopa::refc_obj<jorm_test::encoder_transport>(new jorm_test::encoder_transport);
    jorm::encoder_runtime runtime;
    runtime.executor = m_queue.as_executor();
    runtime.post_after = [this](long long delay, std::function<void()> job) {
      m_delayed.emplace(g_now.load() + delay, std::move(job));
    };
    enc = vopa::refc_obj<jorm::encoder>(
        new jorm::encoder(vopa::refc_obj<jorm::encoder_ifc::transport>(transport.get()), runtime));
    enc->start();
    run();
    EXPECT_EQ(transport->take(), "RFB 003.009\n");
    send(setup.compact ? "RFB 003.009\n" : "RFB 003.008\n");
    send(std::string(1, '\x01'));
    send(std::string(1, '\x01'));
    const std::string init = transport->take();
    EXPECT_GT(init.size(), 8u);  // security list, result and ServerInit
    jorm::stream_out_nb out;
    out.write_set_encodings(setup.encodings.data(), static_cast<std::uint16_t>(setup.encodings.size()));
    send_stream(out);
  }

  ~update_rig() {
    enc->stop();
    run();
    m_delayed.clear();
    jorm::set_desktop_driver_factory({});
  }

  void send(const std::string& bytes) {
    enc->received(vopa::netbuf::from_string(bytes));
    run();
  }
  void send_stream(jorm::stream_out_nb& out) {
    out.flush();
    send(out.output().to_string());
    out.output().clear();
  }
  // A FramebufferUpdateRequest; the rectangle defaults to the whole screen.
  void request(bool incremental, vopa_abi::Rect r = {0, 0, -1, -1}, std::uint8_t jpeg_level = 0,
               bool lossy = false, bool clear_encoders = false) {
    if (r.width < 0) r = {0, 0, m_view.frames[0].width, m_view.frames[0].height};
    jorm::update_request q;
    q.incremental = incremental;
    q.jpeg_level = jpeg_level;
    q.lossy = lossy;
    q.clear_encoders = clear_encoders;
    q.rect = r;
    jorm::stream_out_nb out;
    out.write_update_request(q);
    send_stream(out);
  }

  // Runs every queued task.
  void run() { m_queue.execute_tasks(); }
  // Moves the clock on and runs what has come due, in time order. A job
  // may move the clock itself (a slow grab); it never goes back.
  void advance(long long ms) {
    const long long until = g_now.load() + ms;
    while (!m_delayed.empty() && m_delayed.begin()->first <= until) {
      auto it = m_delayed.begin();
      g_now.store(std::max(g_now.load(), it->first));
      std::function<void()> job = std::move(it->second);
      m_delayed.erase(it);
      job();
      run();
    }
    g_now.store(std::max(g_now.load(), until));
  }
  std::size_t delayed() const { return m_delayed.size(); }
  long long next_delay() const { return m_delayed.empty() ? -1 : m_delayed.begin()->first - g_now.load(); }

  // Reads what was sent since the last call; the number of updates read.
  std::size_t receive() {
    const std::size_t before = m_view.updates.size();
    m_view.read(transport->take());
    return m_view.updates.size() - before;
  }
  const seen_update& last() const { return m_view.updates.back(); }
  viewer& view() { return m_view; }

  // The viewer's frame 0 shows the driver's frame.
  ::testing::AssertionResult shows_frame() {
    jorm_test::scripted_frame& f = driver->frame();
    const view_frame& v = m_view.frames[0];
    if (v.width != f.width || v.height != f.height) return ::testing::AssertionFailure() << "size differs";
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if ((f.at(x, y) & 0xFFFFFF) != m_view.frames[0].pixels[static_cast<std::size_t>(y) * v.width + x])
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
    return ::testing::AssertionSuccess();
  }

  driven_clock clock;

 private:
  class queue : public vopa::piggyback_executor {
   protected:
    void wake_up() override {}
  };
  queue m_queue;
  std::multimap<long long, std::function<void()>> m_delayed;

 public:
  vopa::refc_obj<jorm_test::scripted_desktop_driver> driver;
  vopa::refc_obj<jorm_test::encoder_transport> transport;
  vopa::refc_obj<jorm::encoder> enc;

 private:
  viewer m_view;
};

}  // namespace upd_test
