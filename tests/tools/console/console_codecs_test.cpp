// The console's line codecs: the command lines of standard input, the mode
// of the program arguments, the JSON report lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/element.h"
#include "tools/console/command_lines.h"
#include "tools/console/console_command.h"
#include "tools/console/json_line.h"

namespace {

using qor_console::command_lines;
using qor_console::console_command;
using qor_console::console_mode;
using kind = console_command::kind;

// Every row checks the kind. The error text is only checked where the row names a part of it,
// since an empty part is found in any text.
TEST(ConsoleCommand, LinesParseToTheirCommandOrAClearError) {
  struct row {
    const char* line;
    kind what;
    const char* error;  // part of the error text
  };
  // Blanks, tabs and a carriage return around a command are ignored, but case counts: "STOP" is
  // unknown. A keysym is a single character or 0x with hex digits that fit 32 bits, so the nine
  // digits of 0x123456789 are refused. Coordinates run from 0 to 65535 in plain decimal, with no
  // sign and no leading zero, which is why "05" fails. A result's fields need a key before the
  // "=", and no key may come twice.
  const std::vector<row> rows = {
      {"stop", kind::stop, ""},
      {"  stop\t", kind::stop, ""},
      {"stop\r", kind::stop, ""},
      {"force-stop", kind::force_stop, ""},
      {"save-restore", kind::save_restore, ""},
      {"status", kind::status, ""},
      {"sessions", kind::sessions, ""},
      {"sessions now", kind::invalid, "sessions takes no arguments"},
      {"plugins", kind::plugins, ""},
      {"plugins probe", kind::invalid, "plugins takes no arguments"},
      {"plugin-send", kind::invalid, "plugin-send needs a plug-in and a text"},
      {"plugin-send probe", kind::invalid, "plugin-send needs a plug-in and a text"},
      {"plugin-send probe hi", kind::plugin_send, ""},
      {"", kind::empty, ""},
      {" \t\r", kind::empty, ""},
      {"stop now", kind::invalid, "stop takes no arguments"},
      {"STOP", kind::invalid, "unknown command: STOP"},
      {"quit", kind::invalid, "unknown command: quit"},
      {"result", kind::invalid, "result needs a name"},
      {"result eos x", kind::invalid, "not key=value: x"},
      {"result eos =1", kind::invalid, "not key=value: =1"},
      {"result eos a=1 a=2", kind::invalid, "given twice: a"},
      {"view", kind::view, ""},
      {"view now", kind::invalid, "view takes no arguments"},
      {"key", kind::invalid, "key takes one keysym"},
      {"key ab", kind::invalid, "key takes one keysym"},
      {"key 0x", kind::invalid, "key takes one keysym"},
      {"key 0xfg", kind::invalid, "key takes one keysym"},
      {"key 0x123456789", kind::invalid, "key takes one keysym"},
      {"key a b", kind::invalid, "key takes one keysym"},
      {"click 100", kind::invalid, "click takes a point"},
      {"click 100 100 1", kind::invalid, "click takes a point"},
      {"click -1 5", kind::invalid, "click takes a point"},
      {"click 65536 5", kind::invalid, "click takes a point"},
      {"click 05 5", kind::invalid, "click takes a point"},
      {"click 1x 5", kind::invalid, "click takes a point"},
      {"snapshot", kind::invalid, "snapshot needs a file"},
      {"consent", kind::invalid, "consent takes one answer"},
      {"consent yes", kind::invalid, "consent takes one answer"},
      {"consent control now", kind::invalid, "consent takes one answer"},
  };
  for (const row& r : rows) {
    const console_command c = console_command::parse(r.line);
    EXPECT_EQ(c.what, r.what) << '"' << r.line << '"';
    EXPECT_NE(c.error.find(r.error), std::string::npos) << '"' << r.line << "\": " << c.error;
  }
}

// The text is the rest of the line from its first word, inner blanks kept.
TEST(ConsoleCommand, APluginSendTakesTheRestOfTheLine) {
  // The blanks before the name and the mix of blank and tab after it only separate, and the
  // carriage return at the end goes. The two blanks inside the text stay.
  const console_command c = console_command::parse("plugin-send  probe \tping  one two\r");
  ASSERT_EQ(c.what, kind::plugin_send);
  EXPECT_EQ(c.plugin_name, "probe");
  EXPECT_EQ(c.plugin_data, "ping  one two");
}

TEST(ConsoleCommand, AResultIsANameAndAStringMap) {
  // A field is split at its first "=", so "url=a=b" has the value "a=b". "note=" is a field with
  // an empty value, which is not an error, and a result with no fields at all is valid too.
  const console_command c = console_command::parse("result survey rating=5 note= url=a=b");
  ASSERT_EQ(c.what, kind::result);
  EXPECT_EQ(c.result_name, "survey");
  const std::map<std::string, std::string> expected = {{"rating", "5"}, {"note", ""}, {"url", "a=b"}};
  EXPECT_EQ(c.result_fields, expected);
  const console_command bare = console_command::parse("result survey");
  ASSERT_EQ(bare.what, kind::result);
  EXPECT_TRUE(bare.result_fields.empty());
}

// The desk's input and the client's answers carry their values.
TEST(ConsoleCommand, DesktopCommandsCarryTheirValues) {
  struct key_row {
    const char* line;
    std::uint32_t keysym;
  };
  // A keysym of 0 marks a line that must be refused, here the capital 0X. "key 0" is the character
  // 0, keysym 0x30, and not the number zero. 0xFFFFFFFF is the largest value that fits.
  for (const key_row& r : std::vector<key_row>{{"key a", 0x61}, {"key A", 0x41}, {"key 0xff0d", 0xff0d},
                                               {"key 0XFF0D", 0}, {"key 0xFFFFFFFF", 0xffffffff},
                                               {"key 0", 0x30}}) {
    const console_command c = console_command::parse(r.line);
    if (r.keysym == 0) {
      EXPECT_EQ(c.what, kind::invalid) << r.line;
      continue;
    }
    ASSERT_EQ(c.what, kind::key) << r.line;
    EXPECT_EQ(c.keysym, r.keysym) << r.line;
  }
  // Both ends of the coordinate range at once, with a tab and a double blank as separators.
  const console_command click = console_command::parse("click\t0  65535\r");
  ASSERT_EQ(click.what, kind::click);
  EXPECT_EQ(click.x, 0);
  EXPECT_EQ(click.y, 65535);
  // The file name is the rest of the line, so it may contain blanks without quotes; only the
  // line's end is trimmed.
  const console_command snapshot = console_command::parse("snapshot /tmp/a b.png\r");
  ASSERT_EQ(snapshot.what, kind::snapshot);
  EXPECT_EQ(snapshot.file, "/tmp/a b.png");
  using answer = console_command::answer;
  struct consent_row {
    const char* line;
    answer given;
  };
  for (const consent_row& r : std::vector<consent_row>{
           {"consent continue", answer::continue_}, {"consent control", answer::control}, {"consent deny", answer::deny}}) {
    const console_command c = console_command::parse(r.line);
    ASSERT_EQ(c.what, kind::consent) << r.line;
    EXPECT_EQ(c.consent, r.given) << r.line;
  }
}

TEST(ConsoleMode, TheArgumentsGiveADeskAClientOrAnError) {
  using mode = console_mode::kind;
  struct row {
    std::vector<std::string> arguments;
    mode expected;
  };
  // --get-code makes a desk and a connect option with its value a client; both together are a
  // conflict and neither wins. A connect option without its value gives no mode, and --connect-uid
  // alone does not make a client either.
  const std::vector<row> rows = {
      {{"--get-code"}, mode::desk},
      {{"--username", "u", "--get-code"}, mode::desk},
      {{"--connect", "123 456"}, mode::client},
      {{"--connect-restore", "/x/61.dat"}, mode::client},
      {{}, mode::none},
      {{"--connect"}, mode::none},
      {{"--connect-restore"}, mode::none},
      {{"--connect-uid", "7"}, mode::none},
      {{"--get-code", "--connect", "1"}, mode::conflict},
  };
  for (const row& r : rows) {
    std::string shown;
    // The rows have no names, so the joined arguments identify the one that failed.
    for (const std::string& a : r.arguments) shown += a + " ";
    EXPECT_EQ(console_mode::of(r.arguments).what, r.expected) << shown;
  }
}

TEST(CommandLines, LinesCutAtLineEndsWhateverPiecesTheyCameIn) {
  command_lines whole;
  // The empty line counts as an item of its own, which makes four. "part" has no line end yet and
  // is held back.
  const auto at_once = whole.feed("stop\nstatus\n\nresult a b=1\npart");
  ASSERT_EQ(at_once.size(), 4u);
  EXPECT_EQ(at_once[0].line, "stop");
  EXPECT_EQ(at_once[2].line, "");
  EXPECT_EQ(at_once[3].line, "result a b=1");

  command_lines pieces;
  std::vector<std::string> seen;
  // Nothing is returned until a line end arrives, however many pieces come before it.
  for (const char c : std::string("sto")) EXPECT_TRUE(pieces.feed(std::string(1, c)).empty());
  // This piece ends one line and starts the next: "p" completes "stop", and "sta" waits for "tus".
  for (const auto& item : pieces.feed("p\nsta")) seen.push_back(item.line);
  for (const auto& item : pieces.feed("tus\n")) seen.push_back(item.line);
  EXPECT_EQ(seen, (std::vector<std::string>{"stop", "status"}));
}

TEST(CommandLines, AnOverlongLineIsReportedOnceAndDroppedToItsEnd) {
  command_lines input;
  // Two of these are meant to make exactly the limit, which holds only while max_line is even.
  const std::string chunk(command_lines::max_line / 2, 'x');
  EXPECT_TRUE(input.feed(chunk).empty());
  EXPECT_TRUE(input.feed(chunk).empty());  // exactly the limit: still a line
  // One character over the limit is reported at once, without waiting for the line to end.
  const auto over = input.feed("y");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_TRUE(over[0].overlong);
  EXPECT_TRUE(input.feed(chunk + chunk).empty());  // the rest goes, unreported
  // "tail" still belongs to the overlong line and goes with it. Its line end is where normal
  // reading resumes, so "stop" is the only item.
  const auto after = input.feed("tail\nstop\n");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after[0].overlong);
  EXPECT_EQ(after[0].line, "stop");

  command_lines at_limit;
  // The line end does not count towards the limit: a line of exactly max_line characters comes
  // through whole.
  const auto fits = at_limit.feed(chunk + chunk + "\n");
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_FALSE(fits[0].overlong);
  EXPECT_EQ(fits[0].line.size(), command_lines::max_line);
}

// The address holds a quote, a backslash, a line break and angle brackets, and the line is read
// back with the JSON parser. That checks that the text survives the round trip without fixing how
// each character is escaped.
TEST(JsonLine, FieldsKeepTheirOrderAndTextsAreEscaped) {
  const std::string line = qor_console::json_line()
                               .text("cb", "service_address")
                               .text("address", "a\"b\\c\n<d>")
                               .number("port", 7615)
                               .object("inner", qor_console::json_line().text("k", "v"))
                               .str();
  // Found at position 0 means the line starts this way, which fixes the order of the first two
  // fields; the parsed element alone could not show it.
  EXPECT_EQ(line.find("{\"cb\":\"service_address\",\"address\":"), 0u) << line;
  qorjson::element parsed;
  qorjson::element::parse_json(parsed, line.data(), static_cast<int>(line.size()));
  EXPECT_EQ(parsed.c_get_value_auto("address", nullptr, std::string()), "a\"b\\c\n<d>");
  ASSERT_TRUE(parsed.c_get("port") && parsed.c_get("port")->c_number());
  EXPECT_EQ(*parsed.c_get("port")->c_number(), 7615);
  // The dotted path reaches into the nested object, which shows that it was written as an object
  // and not as a quoted text.
  EXPECT_EQ(parsed.c_get_value_auto("inner.k", nullptr, std::string()), "v");
  // The reader splits reports at line ends, so a raw line break inside a value would cut one
  // report in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
