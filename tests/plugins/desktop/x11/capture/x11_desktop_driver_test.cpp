#include "capture/x11_desktop_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context/context_fixture.h"
#include "base/exception.h"
#include "drivers/driver_factories.h"
#include "support/exception_text.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Another X client that draws on the root window.
class painter {
 public:
  explicit painter(const qor_test::xvfb_server& server) : m_c(server.connect()) {
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c.get())).data;
    m_gc = xcb_generate_id(m_c.get());
    xcb_create_gc(m_c.get(), m_gc, m_screen->root, 0, nullptr);
  }

  void fill(const xcb_rectangle_t& r, uint32_t pixel) {
    xcb_change_gc(m_c.get(), m_gc, XCB_GC_FOREGROUND, &pixel);
    xcb_poly_fill_rectangle(m_c.get(), m_screen->root, m_gc, 1, &r);
  }
  // Waits until the server has drawn everything.
  void sync() { std::free(xcb_get_input_focus_reply(m_c.get(), xcb_get_input_focus(m_c.get()), nullptr)); }

  // The root's pixels of that rectangle, rows packed.
  std::vector<uint32_t> read(const vopa_abi::Rect& r) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(m_c.get(),
                            xcb_get_image(m_c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, r.left, r.top,
                                          r.width, r.height, ~0u),
                            nullptr),
        &std::free);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(r.width) * r.height);
    if (reply) std::memcpy(pixels.data(), xcb_get_image_data(reply.get()), pixels.size() * 4);
    return pixels;
  }

 private:
  qor_test::xcb_connection_handle m_c;
  const xcb_screen_t* m_screen = nullptr;
  xcb_gcontext_t m_gc = 0;
};

// The frame's pixels of a rectangle of frame coordinates, rows packed.
std::vector<uint32_t> frame_pixels(jorm::desktop_frame& frame, const vopa_abi::Rect& r) {
  int stride = 0;
  const unsigned char* p = frame.pixels(stride);
  std::vector<uint32_t> pixels(static_cast<std::size_t>(r.width) * r.height);
  for (int y = 0; y < r.height; ++y)
    std::memcpy(&pixels[static_cast<std::size_t>(y) * r.width], p + static_cast<std::size_t>(r.top + y) * stride + r.left * 4,
                static_cast<std::size_t>(r.width) * 4);
  return pixels;
}

// What the encoder reads of a frame's changes.
jorm::change_tracker::update update_of(jorm::desktop_frame& frame) {
  jorm::change_tracker::update u;
  frame.get_update(u, jorm::Region(vopa_abi::Rect{0, 0, frame.width, frame.height}));
  return u;
}
jorm::Region changed_of(jorm::desktop_frame& frame) { return update_of(frame).changed; }

bool covers(const jorm::Region& region, const jorm::Region& wanted) {
  jorm::Region rest(wanted);
  rest.subtract(region);
  return rest.is_empty();
}
bool covers(const jorm::Region& region, const vopa_abi::Rect& r) { return covers(region, jorm::Region(r)); }

jorm::encoder_settings with_driver(long long desktop_driver) {
  jorm::encoder_settings s;
  s.desktop_driver = desktop_driver;
  return s;
}

// Grabs until the changes seen since the call cover the rectangle; returns
// them.
jorm::Region grab_until_covered(x11::x11_desktop_driver& driver, const jorm::Region& r) {
  jorm::Region seen;
  qor_test::wait_until(
      [&] {
        auto frame = driver.grab(1000, nullptr);
        seen.add(changed_of(*frame));
        return covers(seen, r);
      },
      10s);
  return seen;
}

struct capture_case {
  const char* name;
  long long desktop_driver;
  std::vector<std::string> server_arguments;
  bool shared_pixmaps;
  uint32_t capture_mode;
};

class X11Capture : public ::testing::TestWithParam<capture_case> {};

// Another client draws: the changed region covers the drawing, the frame's
// pixels equal the root's, and once nothing draws the changes stay empty.
TEST_P(X11Capture, FindsAnotherClientsDrawing) {
  const capture_case& p = GetParam();
  x11_test::running_context c({1920, 1080, p.server_arguments});
  x11::capture_options options;
  options.shared_pixmaps = p.shared_pixmaps;
  x11::x11_desktop_driver driver(c.x, options);
  driver.set_settings(with_driver(p.desktop_driver));
  driver.restart();

  auto first = driver.grab(1000, nullptr);
  EXPECT_TRUE(changed_of(*first).equals(jorm::Region(vopa_abi::Rect{0, 0, 1920, 1080})));
  EXPECT_EQ(first->capture_mode, p.capture_mode);

  painter other(c.server);
  jorm::Region drawn(vopa_abi::Rect{300, 200, 150, 90});
  drawn.add_rect(vopa_abi::Rect{1900, 1070, 20, 10});  // the bottom-right corner
  other.fill(xcb_rectangle_t{300, 200, 150, 90}, 0x00c01040);
  other.fill(xcb_rectangle_t{1900, 1070, 20, 10}, 0x0010e0ff);
  other.sync();
  const jorm::Region seen = grab_until_covered(driver, drawn);
  ASSERT_TRUE(covers(seen, drawn));
  // Tiles or damage may be larger than the drawing, never elsewhere.
  EXPECT_FALSE(seen.overlaps_rect(vopa_abi::Rect{1000, 600, 100, 100}));

  auto frame = driver.grab(1000, nullptr);
  EXPECT_EQ(frame.get(), first.get());
  const vopa_abi::Rect whole{0, 0, 1920, 1080};
  EXPECT_EQ(frame_pixels(*frame, whole), other.read(whole));

  // Idle, across a periodic full compare of "auto": nothing changed, nothing
  // moved.
  for (int i = 0; i < 35; ++i) {
    const auto u = update_of(*driver.grab(1000, nullptr));
    EXPECT_TRUE(u.changed.is_empty()) << i;
    EXPECT_TRUE(u.copied.is_empty()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, X11Capture,
    ::testing::Values(capture_case{"damage_shared_pixmap", 2, {}, true, 2},
                      capture_case{"damage_get_image", 2, {}, false, 2},
                      capture_case{"auto", 0, {}, true, 2},
                      capture_case{"poll", 1, {}, true, 1},
                      capture_case{"poll_without_damage", 1, {"-extension", "DAMAGE"}, true, 1},
                      capture_case{"auto_without_damage_polls", 0, {"-extension", "DAMAGE"}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten thousand one-pixel drawings, one request each, reach the grab as one
// area: the damage collects on the server and the grab takes it in one go.
TEST(X11CaptureDamage, TenThousandTinyDamagesCoalesce) {
  x11_test::running_context c({640, 480, {}});
  x11::x11_desktop_driver driver(c.x);
  driver.set_settings(with_driver(2));
  driver.restart();
  driver.grab(1000, nullptr);
  driver.grab(1000, nullptr);

  painter other(c.server);
  for (int16_t y = 0; y < 100; ++y)
    for (int16_t x = 0; x < 100; ++x) other.fill(xcb_rectangle_t{static_cast<int16_t>(200 + x), static_cast<int16_t>(100 + y), 1, 1}, 0x00ffffff);
  other.sync();

  const vopa_abi::Rect square{200, 100, 100, 100};
  int grabs_with_changes = 0;
  jorm::Region seen;
  qor_test::wait_until(
      [&] {
        const jorm::Region changed = changed_of(*driver.grab(1000, nullptr));
        if (!changed.is_empty()) ++grabs_with_changes;
        seen.add(changed);
        return covers(seen, square);
      },
      10s);
  EXPECT_TRUE(seen.equals(jorm::Region(square)));
  EXPECT_LE(grabs_with_changes, 2);
}

// Monitors are selected by name; an unknown name is the whole desktop.
TEST(X11CaptureMonitors, SelectsAMonitorByName) {
  x11_test::running_context c;
  ASSERT_EQ(c.server.run({"xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "none"}).exit_code, 0);
  ASSERT_EQ(c.server.run({"xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none"}).exit_code, 0);
  x11::x11_desktop_driver driver(c.x);
  EXPECT_FALSE(driver.get_frame_info(nullptr, nullptr));

  struct row {
    const char* name;
    vopa_abi::Rect area;
    const char* selected;
    bool new_area;  // all of it reported changed
  };
  const row rows[] = {
      {"monitor:1", {960, 0, 960, 1080}, "monitor:1", true},
      {"monitor:0", {0, 0, 960, 1080}, "monitor:0", true},
      {"monitor:7", {0, 0, 1920, 1080}, "", true},
      // Already the whole desktop: nothing to read anew.
      {"", {0, 0, 1920, 1080}, "", false},
  };
  painter other(c.server);
  for (const row& r : rows) {
    driver.select_monitor(r.name);
    vopa_abi::Rect area{};
    ASSERT_TRUE(driver.get_frame_info(&area, nullptr)) << r.name;
    EXPECT_EQ(area.left, r.area.left) << r.name;
    EXPECT_EQ(area.width, r.area.width) << r.name;
    EXPECT_EQ(driver.selected(), r.selected) << r.name;
    auto frame = driver.grab(1000, nullptr);
    EXPECT_EQ(frame->width, r.area.width);
    const jorm::Region expected =
        r.new_area ? jorm::Region(vopa_abi::Rect{0, 0, r.area.width, r.area.height}) : jorm::Region();
    EXPECT_TRUE(changed_of(*frame).equals(expected)) << r.name;
  }

  // A drawing on the right half, seen in the right monitor's coordinates.
  driver.select_monitor("monitor:1");
  driver.grab(1000, nullptr);
  other.fill(xcb_rectangle_t{1000, 500, 40, 30}, 0x00abcdef);
  other.sync();
  const vopa_abi::Rect in_frame{40, 500, 40, 30};
  const jorm::Region seen = grab_until_covered(driver, jorm::Region(in_frame));
  EXPECT_TRUE(covers(seen, in_frame));
  auto frame = driver.grab(1000, nullptr);
  EXPECT_EQ(frame_pixels(*frame, in_frame), other.read(vopa_abi::Rect{1000, 500, 40, 30}));

  // The same name again keeps the frame; restart keeps the selection.
  driver.select_monitor("monitor:1");
  EXPECT_EQ(driver.grab(1000, nullptr).get(), frame.get());
  driver.restart();
  EXPECT_EQ(driver.selected(), "monitor:1");
}

// A new screen size is read at the next grabs: a new frame of the new size
// comes, all of it changed.
TEST(X11CaptureMonitors, FollowsANewScreenSize) {
  x11_test::running_context c;
  x11::x11_desktop_driver driver(c.x);
  driver.restart();
  auto before = driver.grab(1000, nullptr);
  ASSERT_EQ(before->width, 1920);
  // Xvfb takes the size and then fails to fit its output into it.
  c.server.run({"xrandr", "--fb", "1600x900"});

  vopa::refc_obj<jorm::desktop_frame> after;
  ASSERT_TRUE(qor_test::wait_until(
      [&] {
        after = driver.grab(1000, nullptr);
        return after.get() != before.get();
      },
      10s));
  EXPECT_EQ(after->width, 1600);
  EXPECT_EQ(after->height, 900);
  EXPECT_TRUE(changed_of(*after).equals(jorm::Region(vopa_abi::Rect{0, 0, 1600, 900})));
}

// The seam makes drivers over the installed context.
TEST(X11CaptureBinding, FactoryMakesDriversOverTheContext) {
  x11_test::running_context c({640, 480, {}});
  x11::bind_desktop_driver();
  auto driver = jorm::create_desktop_driver(vopa::executor());
  driver->restart();
  vopa_abi::Rect area{};
  ASSERT_TRUE(driver->get_frame_info(&area, nullptr));
  EXPECT_EQ(area.width, 640);
  EXPECT_EQ(driver->grab(1000, nullptr)->width, 640);
  jorm::set_desktop_driver_factory({});
}

TEST(X11CaptureBinding, GrabBeforeAnyFrameFails) {
  x11_test::running_context c({640, 480, {}});
  x11::x11_desktop_driver driver(c.x);
  EXPECT_EQ(qor_test::failure_of([&] { driver.grab(1000, nullptr); }),
            std::string(vopa::exception::function("get").what()));
}

}  // namespace
