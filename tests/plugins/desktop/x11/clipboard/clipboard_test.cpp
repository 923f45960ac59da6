#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clipboard/clipboard_state.h"
#include "clipboard/clipboard_text.h"
#include "support/wait_until.h"
#include "x_desk.h"

namespace {

using namespace std::chrono_literals;
using x11_clipboard_test::loop_thread;
using x11_clipboard_test::mixed_text;
using x11_clipboard_test::x_desk;

constexpr std::size_t MiB = std::size_t(1) << 20;

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A text one byte short of the limit, then a three-byte character across it.
std::string straddling_text() { return std::string(MiB - 1, 'a') + "\xe2\x82\xac" + std::string(MiB, 'b'); }

struct X11ClipboardDesk : ::testing::Test {
  x_desk desk;
  loop_thread ours{desk.server.display()};
  x11::clipboard board{ours.loop};
  x11::clipboard_state state{board};

  // Waits for a text another client copied to reach us.
  std::string next_text() {
    std::string text = "unchanged";
    EXPECT_TRUE(qor_test::wait_until([&] { return state.read_text(text); }, 20s));
    return text;
  }
};

struct served_case {
  const char* name;
  std::string text;
  const char* target;
  std::string pasted;
};

// What we write, xclip reads back: as UTF-8 or as Latin-1, whole or (above
// 256 KiB) in INCR pieces, and cut to 1 MiB at a character boundary.
TEST_F(X11ClipboardDesk, ServesOurTextToAnotherClient) {
  const std::string large = mixed_text(700 * 1024);
  const served_case cases[] = {
      {"ascii", "hello clipboard", "UTF8_STRING", "hello clipboard"},
      {"utf8", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "UTF8_STRING", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {"latin1", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "STRING", "gr\xfc\xdf" "e ?"},
      {"empty", "", "UTF8_STRING", ""},
      {"incr", large, "UTF8_STRING", large},
      {"incr latin1", repeated("\xc3\xa9", 300 * 1024), "STRING", std::string(300 * 1024, '\xe9')},
      {"capped", straddling_text(), "UTF8_STRING", std::string(MiB - 1, 'a')},
  };
  for (const served_case& c : cases) {
    SCOPED_TRACE(c.name);
    state.write_text(c.text);
    const std::string got = desk.paste(c.target);
    EXPECT_EQ(got.size(), c.pasted.size());
    EXPECT_TRUE(got == c.pasted);
  }
}

// The clipboard lists what it offers.
TEST_F(X11ClipboardDesk, OffersItsTargets) {
  state.write_text("x");
  const std::string targets = desk.paste("TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find("STRING"), std::string::npos) << targets;
}

struct taken_case {
  const char* name;
  std::string bytes;
  const char* target;
  std::string text;
};

// What xclip copies we read once: UTF-8 as it is, Latin-1 converted, and a
// large text cut to 1 MiB at a character boundary.
TEST_F(X11ClipboardDesk, ReadsAnotherClientsTextOnce) {
  const taken_case cases[] = {
      {"utf8", "caf\xc3\xa9 \xe2\x82\xac", "UTF8_STRING", "caf\xc3\xa9 \xe2\x82\xac"},
      {"latin1 only", "caf\xe9", "STRING", "caf\xc3\xa9"},
      {"large", mixed_text(900 * 1024), "UTF8_STRING", mixed_text(900 * 1024)},
      {"capped", straddling_text(), "UTF8_STRING", std::string(MiB - 1, 'a')},
  };
  for (const taken_case& c : cases) {
    SCOPED_TRACE(c.name);
    desk.copy(c.bytes, c.target);
    const std::string text = next_text();
    EXPECT_EQ(text.size(), c.text.size());
    EXPECT_TRUE(text == c.text);
    // Once the server has handled a later client and we its events, the
    // same copy is not reported again.
    desk.paste();
    ours.settle();
    std::string again;
    EXPECT_FALSE(state.read_text(again));
  }
}

// Our own write, even after it took the clipboard from another client, is
// not news to us.
TEST_F(X11ClipboardDesk, OurOwnWriteIsNotReported) {
  desk.copy("theirs");
  EXPECT_EQ(next_text(), "theirs");
  const uint64_t before = board.generation();
  state.write_text("ours");
  EXPECT_EQ(desk.paste(), "ours");
  ours.settle();
  std::string text;
  EXPECT_FALSE(state.read_text(text));
  EXPECT_EQ(board.generation(), before);
}

// Another copy of the text last seen arrives but is no change; a copy of
// something that is not text is one change, to the empty text.
TEST_F(X11ClipboardDesk, SameTextAgainIsNoChangeAndNonTextEmptiesIt) {
  desk.copy("same");
  EXPECT_EQ(next_text(), "same");
  const uint64_t before = board.generation();
  desk.copy("same");
  ASSERT_TRUE(qor_test::wait_until([&] { return board.generation() > before; }, 20s));
  std::string text;
  EXPECT_FALSE(state.read_text(text));

  desk.copy(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
  EXPECT_EQ(next_text(), "");
  desk.paste("image/png");
  ours.settle();
  EXPECT_FALSE(state.read_text(text));
}

// Text already on the clipboard when a reader starts is not news to it.
TEST_F(X11ClipboardDesk, NewReaderDoesNotReportTheTextThere) {
  desk.copy("before");
  EXPECT_EQ(next_text(), "before");
  x11::clipboard_state late(board);
  std::string text;
  EXPECT_FALSE(late.read_text(text));
  desk.copy("after");
  EXPECT_TRUE(qor_test::wait_until([&] { return late.read_text(text); }, 20s));
  EXPECT_EQ(text, "after");
}

// Two of our clipboards on separate connections: one serves a large text
// in INCR pieces, the other reads them back together.
TEST(X11Clipboard, LargeTextTravelsInPiecesBetweenTwoConnections) {
  x_desk desk;
  loop_thread sharer(desk.server.display());
  loop_thread viewer(desk.server.display());
  x11::clipboard serving(sharer.loop);
  x11::clipboard reading(viewer.loop);
  x11::clipboard_state writer(serving);
  x11::clipboard_state reader(reading);

  for (const std::size_t size : {std::size_t(300 * 1024), std::size_t(MiB)}) {
    SCOPED_TRACE(size);
    const std::string text = mixed_text(size);
    writer.write_text(text);
    std::string got;
    ASSERT_TRUE(qor_test::wait_until([&] { return reader.read_text(got); }, 20s));
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
  }
}

}  // namespace

namespace {

// Two clipboards on one connection: after a large text went from one to
// the other in pieces, the reader's window still sees its own property
// changes, so it reads xclip's large text in pieces too. The owner's window
// going leaves the empty text.
TEST(X11Clipboard, PiecesToAWindowOfOurOwnLeaveItsEventsAsTheyWere) {
  x_desk desk;
  loop_thread ours(desk.server.display());
  x11::clipboard reading(ours.loop);
  x11::clipboard_state reader(reading);
  std::string got;
  {
    x11::clipboard serving(ours.loop);
    x11::clipboard_state writer(serving);
    const std::string text = mixed_text(300 * 1024);
    writer.write_text(text);
    ASSERT_TRUE(qor_test::wait_until([&] { return reader.read_text(got); }, 20s));
    EXPECT_TRUE(got == text);
  }
  // With its owner gone the clipboard holds no text.
  ASSERT_TRUE(qor_test::wait_until([&] { return reader.read_text(got); }, 20s));
  EXPECT_EQ(got, "");
  // xclip serves one transfer in pieces at a time: the reader alone asks.
  desk.copy(straddling_text());
  ASSERT_TRUE(qor_test::wait_until([&] { return reader.read_text(got); }, 20s));
  EXPECT_TRUE(got == std::string(MiB - 1, 'a'));
}

}  // namespace
