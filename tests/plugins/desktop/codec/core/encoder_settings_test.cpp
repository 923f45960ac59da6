/*
 * Pins the encoder settings record: its defaults, its packet form, and the copy that is made to
 * differ from it. Packets behave as a stack, with pushes adding at the end and pops taking from
 * the end, so fields are read in the reverse of the order they were written. The cases run the
 * same push and pop over a plain string and over a netbuf, then feed the reader packets that are
 * built by hand or cut short. The helper that moves every field off its default serves both the
 * round trip and the cut packets.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/exception.h"
#include "core/encoder_settings.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/exception_text.h"
#include "support/hex_text.h"

namespace {

// Every field away from its default.
jorm::encoder_settings changed_settings() {
  // A field added to the record needs a line here too; left at its default, it would survive a
  // round trip into a fresh record even if the packet never carried it.
  jorm::encoder_settings s;
  s.control_keyboard = true;
  s.control_mouse = true;
  s.control_clipboard = true;
  s.accept_whiteboard = true;
  s.clipboard_notify = true;
  s.clipboard_accept = true;
  s.disable_background = false;
  s.disable_effects = false;
  s.disable_aero = false;
  s.disable_hwacc = true;
  s.disable_win8 = true;
  s.disable_alpha = true;
  s.disable_local = true;
  s.disable_local_applies = false;
  s.swap_mouse23_buttons = true;
  s.select_monitor = 3;
  s.spare_int = -70000;
  s.whiteboard_timeout = 0;
  s.whiteboard_file = "/tmp/board file.png";
  // The explicit length keeps the zero byte inside the string: 5 + 1 + 6 = 12 characters. Without
  // it the value would end at "black".
  s.black_screen = std::string("black\0screen", 12);
  // Needs more than 32 bits, so a reader or writer that narrowed it to a 32-bit int would lose the
  // value.
  s.desktop_driver = 1LL << 40;
  return s;
}

TEST(EncoderSettings, Defaults) {
  const jorm::encoder_settings s;
  EXPECT_FALSE(s.control_keyboard || s.control_mouse || s.control_clipboard ||
               s.accept_whiteboard || s.clipboard_notify || s.clipboard_accept || s.disable_hwacc ||
               s.disable_win8 || s.disable_alpha || s.disable_local || s.swap_mouse23_buttons);
  // These four are the flags that start out true; the eleven above start out false.
  EXPECT_TRUE(s.disable_background && s.disable_effects && s.disable_aero &&
              s.disable_local_applies);
  EXPECT_EQ(s.select_monitor, -1);
  EXPECT_EQ(s.spare_int, 2);
  EXPECT_EQ(s.whiteboard_timeout, 10);
  EXPECT_EQ(s.whiteboard_file, "");
  EXPECT_EQ(s.black_screen, "");
  EXPECT_EQ(s.desktop_driver, 0);
}

// The defaults on the wire: driver, time-out, spare, the two strings,
// monitor, then the fifteen flags by ascending id and their count.
TEST(EncoderSettings, PacketBytesOfTheDefaults) {
  std::string packet;
  jorm::push_encoder_settings(packet, jorm::encoder_settings());
  // Fixed bytes catch a format change made to push and pop alike, which a round trip would not
  // notice.
  EXPECT_EQ(qor_test::hex(packet),
            "00 0a 01 02 01 00 00 01 81 "
            "00 46 01 01 46 02 01 46 03 01 46 05 01 46 06 01 46 "
            "0a 01 54 0b 01 54 0c 01 54 14 01 46 15 01 46 16 01 46 "
            "1e 01 46 1f 01 54 28 01 46 0f 01");
}

TEST(EncoderSettings, RoundTripThroughBothCarriers) {
  const jorm::encoder_settings cases[] = {jorm::encoder_settings(), changed_settings()};
  for (const jorm::encoder_settings& original : cases) {
    // The text already in the buffer lies beneath the record and must still be there afterwards,
    // which shows that pop takes no more than push wrote.
    vopa::netbuf buffer = vopa::netbuf::from_string("before");
    jorm::push_encoder_settings(buffer, original);
    // The target starts with other values, so a field that pop forgot to assign would show up when
    // the defaults are read back.
    jorm::encoder_settings read = changed_settings();
    read.whiteboard_file = "stale";
    jorm::pop_encoder_settings(buffer, read);
    EXPECT_EQ(read, original);
    EXPECT_EQ(buffer.to_string(), "before");

    std::string text;
    jorm::push_encoder_settings(text, original);
    jorm::encoder_settings from_text;
    jorm::pop_encoder_settings(text, from_text);
    EXPECT_EQ(from_text, original);
    EXPECT_TRUE(text.empty());
  }
}

TEST(EncoderSettings, FlagsMissingFromTheMapAreFalse) {
  // Built by hand in the writer's order, driver first and flag map last, because the reader meets
  // the map first.
  std::string packet;
  vopa::vopa_packet<long long>::push(packet, 6);
  vopa::vopa_packet<int>::push(packet, 10);
  vopa::vopa_packet<int>::push(packet, 2);
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<int>::push(packet, -1);
  // Only ids 10 and 30, plus one the reader does not know.
  vopa::vopa_packet<std::map<long long, bool>>::push(
      packet, std::map<long long, bool>{{10, true}, {30, true}, {99, true}});

  jorm::encoder_settings s;
  jorm::pop_encoder_settings(packet, s);
  // Both flags are true in a fresh record, so false here shows that an absent id switches a flag
  // off and does not leave the default standing. The unknown id 99 is passed over without an
  // error.
  EXPECT_FALSE(s.disable_local_applies);
  EXPECT_FALSE(s.disable_effects);
  EXPECT_TRUE(s.disable_background);
  EXPECT_TRUE(s.disable_local);
  EXPECT_EQ(s.desktop_driver, 6);
}

TEST(EncoderSettings, MalformedPacketThrowsAndLeavesTheRecord) {
  std::string whole;
  jorm::push_encoder_settings(whole, changed_settings());
  // Cut at every length: the reader never succeeds on a part and never
  // touches the record.
  for (std::size_t keep = 0; keep < whole.size(); ++keep) {
    // Keeps the tail, where reading starts, so the missing bytes belong to the fields read last.
    // With one byte gone nearly everything reads well before the failure, and the record must
    // still be untouched, so pop may not assign fields as it goes.
    std::string packet = whole.substr(whole.size() - keep);
    jorm::encoder_settings s;
    const std::string failure =
        qor_test::failure_of([&] { jorm::pop_encoder_settings(packet, s); });
    EXPECT_FALSE(failure.empty()) << keep;
    EXPECT_EQ(s, jorm::encoder_settings()) << keep;
  }
  // Under an empty flag map the reader expects the monitor, an int, and finds 2 to the power 40.
  // The range error comes before the missing strings and numbers matter.
  std::string wide_monitor;
  vopa::vopa_packet<long long>::push(wide_monitor, 1LL << 40);
  vopa::vopa_packet<std::map<long long, bool>>::push(wide_monitor, std::map<long long, bool>{});
  jorm::encoder_settings s;
  EXPECT_EQ(qor_test::failure_of([&] { jorm::pop_encoder_settings(wide_monitor, s); }),
            vopa::exception("number too big to be stored in native variable").what());
}

TEST(EncoderSettings, ObsoleteCopyDiffersInEveryComparedField) {
  jorm::encoder_settings s;
  // Set away from their defaults so that being left alone can be told from being reset.
  s.black_screen = "black";
  s.desktop_driver = 5;
  s.make_obsolete();
  // Each compared number drops by one from its default: -1 to -2, 2 to 1 and 10 to 9.
  EXPECT_EQ(s.select_monitor, -2);
  EXPECT_EQ(s.spare_int, 1);
  EXPECT_EQ(s.whiteboard_timeout, 9);
  EXPECT_EQ(s.whiteboard_file, ".obsolete");
  EXPECT_EQ(s.black_screen, "black");
  EXPECT_EQ(s.desktop_driver, 5);
  EXPECT_TRUE(s.disable_local_applies);

  // Every other flag inverted: the obsolete copy's flags are the defaults'
  // negation.
  const jorm::encoder_settings d;
  // Lists fourteen of the fifteen flags; disable_local_applies is left out because the copy keeps
  // it, as checked above. A new flag has to be added by hand to be covered.
  const bool jorm::encoder_settings::*flags[] = {
      &jorm::encoder_settings::control_keyboard,   &jorm::encoder_settings::control_mouse,
      &jorm::encoder_settings::control_clipboard,  &jorm::encoder_settings::accept_whiteboard,
      &jorm::encoder_settings::clipboard_notify,   &jorm::encoder_settings::clipboard_accept,
      &jorm::encoder_settings::disable_background, &jorm::encoder_settings::disable_effects,
      &jorm::encoder_settings::disable_aero,       &jorm::encoder_settings::disable_hwacc,
      &jorm::encoder_settings::disable_win8,       &jorm::encoder_settings::disable_alpha,
      &jorm::encoder_settings::disable_local,      &jorm::encoder_settings::swap_mouse23_buttons,
  };
  for (auto flag : flags) EXPECT_NE(s.*flag, d.*flag);
}

}  // namespace
