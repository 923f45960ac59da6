// The driver interfaces' own behaviour and the seams' defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/desktop_driver.h"
#include "drivers/desktop_frame.h"
#include "drivers/driver_factories.h"
#include "drivers/key_translation.h"
#include "support/exception_text.h"

namespace {

// Overrides pixels alone, so the other values the tests read from it are desktop_frame's own
// defaults.
class bare_frame : public jorm::desktop_frame {
 public:
  unsigned char* pixels(int& stride) override {
    stride = 0;
    return nullptr;
  }
};

// A driver that overrides only what it must.
class bare_driver : public jorm::desktop_driver {
 public:
  bool get_frame_info(vopa_abi::Rect*, jorm::pixel_format*) override { return false; }
  // Keeps each name, which lets a test see that the default restart works by calling
  // select_monitor.
  void select_monitor(const std::string& name) override { selected.push_back(name); }
  void mouse_event(int, const vopa_abi::Point*) override {}
  void key_event(bool, std::uint16_t, std::uint32_t) override {}
  void set_clipboard(const std::string&) override {}
  vopa::refc_obj<jorm::desktop_frame> grab(int, const vopa_abi::Rect*) override { return {}; }
  bool user_active() override { return false; }
  std::vector<std::string> selected;
};

TEST(desktop_frame, a_new_frame_is_empty_with_the_default_format) {
  vopa::refc_obj<bare_frame> f(new bare_frame);
  // A size of -1 means that there is no picture yet, which a width of 0 would not tell apart from
  // an empty one.
  EXPECT_EQ(f->width, -1);
  EXPECT_EQ(f->height, -1);
  EXPECT_EQ(f->capture_mode, 0u);
  EXPECT_EQ(f->color_map, nullptr);
  EXPECT_FALSE(f->position_changed);
  EXPECT_FALSE(f->shape_changed);
  EXPECT_EQ(f->cursor.width, -1);
  EXPECT_FALSE(f->changed);
  EXPECT_TRUE(f->text.empty());

  jorm::pixel_format expected;
  expected.bpp = 32;
  expected.depth = 24;
  expected.big_endian = false;
  expected.true_colour = true;
  expected.red_max = expected.green_max = expected.blue_max = 255;
  expected.red_shift = 16;
  expected.green_shift = 8;
  expected.blue_shift = 0;
  EXPECT_TRUE(jorm::pixel_format_equal(f->format, expected));
  // Mask and half are derived from max and shift, and the expected format above does not assign
  // them, so they are checked by number: 255 << 16 is 0xff0000 and 255 / 2 is 127.
  EXPECT_EQ(f->format.red_mask, 0xff0000u);
  EXPECT_EQ(f->format.red_half, 127u);

  jorm::change_tracker::update u;
  // Nothing has been captured, so even a region of 100 x 100 yields no update.
  EXPECT_FALSE(f->get_update(u, jorm::Region(vopa_abi::Rect{0, 0, 100, 100})));
}

TEST(desktop_frame, without_focus_information_every_call_says_none) {
  bare_frame f;
  // Asked several times because the answer must not depend on an earlier call; a width and height
  // of -1 stand for no focus.
  for (int i = 0; i < 3; ++i) {
    const vopa_abi::Rect r = f.focus_rect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.width, -1);
    EXPECT_EQ(r.height, -1);
  }
}

TEST(desktop_frame, grab_error_carries_its_delay) {
  try {
    throw jorm::desktop_frame::grab_error(40);
  } catch (const jorm::desktop_frame::grab_error& e) {
    EXPECT_EQ(e.delay, 40u);
    EXPECT_STREQ(e.what(), "grab error");
  }
}

TEST(desktop_driver, defaults_restart_the_whole_desktop_and_keep_settings) {
  vopa::refc_obj<bare_driver> d(new bare_driver);
  d->restart();
  EXPECT_EQ(d->selected, (std::vector<std::string>{""}));
  EXPECT_EQ(d->settings, jorm::encoder_settings());
  jorm::encoder_settings s;
  s.control_mouse = true;
  s.select_monitor = 2;
  d->set_settings(s);
  EXPECT_EQ(d->settings, s);
  // These defaults have no result to compare; the test only needs them to be callable on a driver
  // that does not override them.
  d->stop();
  d->notify();
  d->grab_is_slow();
}

// Unbound seams differ in how they report it. The desktop driver throws, the clipboard comes back
// as an empty reference, the monitor list is emptied, and key translation returns false and leaves
// its output alone. Callers have to handle each in its own way.
TEST(driver_seams, unbound_seams_give_nothing) {
  EXPECT_EQ(qor_test::failure_of([] { jorm::create_desktop_driver(vopa::executor::immediate()); }),
            "no desktop driver");
  EXPECT_FALSE(jorm::create_clipboard_driver());
  // Filled beforehand, so that the check shows get_monitors clearing the caller's list and not
  // merely adding nothing.
  std::vector<jorm::monitor> list{jorm::monitor{"stale", 0, 0, 1, 1}};
  jorm::get_monitors(list);
  EXPECT_TRUE(list.empty());
  char16_t c = u'x';
  EXPECT_FALSE(keys::translate(0x26, 0, c));
  EXPECT_EQ(c, u'x');
  // A whiteboard without a platform is one that draws nothing.
  vopa::refc_obj<jorm::whiteboard_driver> board = jorm::create_whiteboard(0);
  ASSERT_TRUE(board);
  board->pointer_event(0x21, vopa_abi::Point{1, 2});
}

TEST(driver_seams, bound_seams_answer_until_unbound) {
  vopa::refc_obj<bare_driver> d(new bare_driver);
  // The factory captures a counted reference, so the driver stays alive for as long as the factory
  // is bound.
  jorm::set_desktop_driver_factory(
      [d](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(d.get()); });
  EXPECT_EQ(jorm::create_desktop_driver(vopa::executor::immediate()).get_or_null(), d.get());
  // A factory that gives nothing is a failure, not a null driver.
  jorm::set_desktop_driver_factory(
      [](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(); });
  EXPECT_EQ(qor_test::failure_of([] { jorm::create_desktop_driver(vopa::executor::immediate()); }),
            "no desktop driver");
  // Bindings outlast the test that makes them, so each one is undone here; otherwise
  // unbound_seams_give_nothing could meet a bound seam if it ran later.
  jorm::set_desktop_driver_factory({});

  // Translates the single key 0x26 and refuses the rest, so both results of a bound translator can
  // be seen.
  jorm::set_key_translator([](std::uint32_t key, std::uint32_t, char16_t& out) {
    if (key != 0x26) return false;
    out = u'j';
    return true;
  });
  char16_t c = 0;
  EXPECT_TRUE(keys::translate(0x26, 0, c));
  EXPECT_EQ(c, u'j');
  EXPECT_FALSE(keys::translate(0x27, 0, c));
  jorm::set_key_translator({});
  EXPECT_FALSE(keys::translate(0x26, 0, c));

  // The source only appends. One entry in the end, monitor:0, therefore shows that the stale one
  // was removed before the source ran.
  jorm::set_monitor_source([](std::vector<jorm::monitor>& out) {
    out.push_back(jorm::monitor{"monitor:0", 0, 0, 1440, 900});
  });
  std::vector<jorm::monitor> list{jorm::monitor{"stale", 0, 0, 1, 1}};
  jorm::get_monitors(list);
  // An ASSERT, because list[0] on the next line must not be read from an empty list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "monitor:0");
  jorm::set_monitor_source({});
}

}  // namespace
