/*
 * Table-driven checks of the text helpers, run on plain byte strings with no X server. Each test
 * walks its rows under SCOPED_TRACE, so a failure names its row. The first two tests call the
 * cutting and Latin-1 conversion functions directly, and the last feeds pieces through
 * property_text, where conversion and the limit act together.
 */
#include "clipboard/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>

#include "clipboard/property_text.h"

namespace {

struct cut_case {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string cut;
};

TEST(X11ClipboardText, CutsAtACharacterBoundary) {
  const cut_case cases[] = {
      {"shorter", "abc", 4, "abc"},
      {"exact", "abcd", 4, "abcd"},
      {"ascii", "abcdef", 4, "abcd"},
      {"two-byte whole", "ab\xc3\xa9x", 4, "ab\xc3\xa9"},
      {"two-byte split", "abc\xc3\xa9", 4, "abc"},
      {"three-byte split after one", "abc\xe2\x82\xac", 4, "abc"},
      {"three-byte split after two", "ab\xe2\x82\xac", 3, "ab"},
      {"four-byte split after three", "a\xf0\x9f\x98\x80", 4, "a"},
      {"zero", "\xc3\xa9", 0, ""},
      // Not UTF-8: at most three bytes go back with a cut.
      {"continuation run", "a\x80\x80\x80\x80\x80", 5, "a\x80"},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    // cut_text shortens its argument in place, so each const row is copied first.
    std::string text = c.text;
    x11::cut_text(text, c.limit);
    EXPECT_EQ(text, c.cut);
  }
}

// Rows run in both directions only where the conversion loses nothing; a '?' cannot be turned
// back.
struct latin1_case {
  const char* name;
  std::string utf8;
  std::string latin1;
};

TEST(X11ClipboardText, ConvertsBetweenLatin1AndUtf8) {
  const latin1_case both_ways[] = {
      {"ascii", "plain text", "plain text"},
      {"accents", "caf\xc3\xa9 \xc3\xbf\xc2\xa0", "caf\xe9 \xff\xa0"},
      {"empty", "", ""},
  };
  for (const latin1_case& c : both_ways) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::utf8_to_latin1(c.utf8), c.latin1);
    EXPECT_EQ(x11::latin1_to_utf8(c.latin1), c.utf8);
  }
  // A whole character beyond Latin-1 gives one '?', as does a sequence the text's end cuts short,
  // but the overlong pair gives one per byte. A bad lead byte does not swallow the ASCII after it.
  const latin1_case to_latin1[] = {
      {"beyond latin-1", "\xe2\x82\xac\xf0\x9f\x98\x80x", "??x"},
      {"stray continuation", "a\x80z", "a?z"},
      {"overlong", "\xc0\xaf", "??"},
      {"cut short", "ab\xe2\x82", "ab?"},
      {"lead then ascii", "\xc3z", "?z"},
  };
  for (const latin1_case& c : to_latin1) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::utf8_to_latin1(c.utf8), c.latin1);
  }
}

// Handed to property_text as the type to read as UTF-8; it must differ from XCB_ATOM_STRING and
// XCB_ATOM_ATOM.
constexpr xcb_atom_t kUtf8 = 300;

struct piece {
  xcb_atom_t type;
  uint8_t format;
  std::string bytes;
};

struct property_case {
  const char* name;
  std::vector<piece> pieces;
  // Counts bytes of the resulting UTF-8, not of the input: Latin-1 "abc\xe9\xe9" is 5 bytes but 7
  // once converted, and limit 4 falls inside the first two-byte character, leaving "abc".
  std::size_t limit;
  std::string text;
};

TEST(X11ClipboardText, AssemblesPropertyValuesUpToTheLimit) {
  const property_case cases[] = {
      {"utf8 whole", {{kUtf8, 8, "caf\xc3\xa9"}}, 16, "caf\xc3\xa9"},
      {"latin1 whole", {{XCB_ATOM_STRING, 8, "caf\xe9"}}, 16, "caf\xc3\xa9"},
      {"pieces", {{kUtf8, 8, "ab"}, {kUtf8, 8, "\xc3"}, {kUtf8, 8, "\xa9" "cd"}}, 16, "ab\xc3\xa9" "cd"},
      {"other type", {{XCB_ATOM_ATOM, 8, "abc"}}, 16, ""},
      {"other format", {{kUtf8, 32, "abcd"}}, 16, ""},
      {"cut in a piece", {{kUtf8, 8, "abc"}, {kUtf8, 8, "\xc3\xa9xyz"}}, 4, "abc"},
      {"latin1 grows past the limit", {{XCB_ATOM_STRING, 8, "abc\xe9\xe9"}}, 4, "abc"},
      {"pieces after the limit dropped", {{kUtf8, 8, "abcd"}, {kUtf8, 8, "efgh"}, {kUtf8, 8, "ijkl"}}, 6, "abcdef"},
  };
  for (const property_case& c : cases) {
    SCOPED_TRACE(c.name);
    x11::property_text text(kUtf8, c.limit);
    // A character may be split between pieces, so they all go into one property_text before the
    // text is read.
    for (const piece& p : c.pieces) {
      text.add(p.type, p.format, reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size());
    }
    EXPECT_EQ(text.text(), c.text);
  }
}

}  // namespace
