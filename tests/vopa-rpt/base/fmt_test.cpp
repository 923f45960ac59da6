/*
 * Checks placeholder replacement in vopa::fmt, the helpers format and stringify built for one-line
 * use, and the way fmt_dbg hands a finished line to the log. The log test installs a callback that
 * collects lines in a shared list, waits for the log to flush, then compares the list.
 */
#include "base/fmt.h"
#include "log/fmt_dbg.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct format_case {
  const char* format;
  std::vector<std::string> args;
  const char* expected;
};

TEST(Fmt, FormatsPlaceholders) {
  const format_case cases[] = {
      {"a %1% b %2%", {"x", "y"}, "a x b y"},
      {"", {}, ""},
      {"%1%%2%", {"a", "b"}, "ab"},
      {"%1%-%1%", {"x"}, "x-x"},                        // same placeholder twice
      {"%2% before %1%", {"a", "b"}, "b before a"},
      {"%3%", {"a", "b", "c"}, "c"},
      {"%01%", {"a"}, "a"},
      {"100%%", {}, "100%"},                            // "%%" is one percent sign
      {"%%1%", {"a"}, "%1%"},
      {"50%x and % done", {}, "50%x and % done"},       // '%' before a non-digit
      {"%1x", {"a"}, "%1x"},                            // digits not closed by '%'
      {"end %12", {"a"}, "end %12"},                    // '%' and digits at the end
      {"end %", {}, "end %"},
      {"%1%%", {"a"}, "a%"},
      {"%1% and %2%", {"x"}, "x and "},                 // argument never came
      {"%0%|%1%", {"a"}, "|a"},                         // placeholder 0 is never filled
      {"%99999999999%|%1%", {"a"}, "|a"},               // number beyond int
      {"no placeholders", {"extra"}, "no placeholders"},
  };
  for (const format_case& c : cases) {
    vopa::fmt f(c.format);
    // Arguments fill the placeholders by number in the order added, so the first goes wherever %1%
    // stands. Text is scanned from the left: in "%%1%" the first two signs become one, and "1%" is
    // left as plain text.
    for (const std::string& a : c.args) f.add(a);
    EXPECT_EQ(f.str(), c.expected) << '"' << c.format << '"';
  }
}

TEST(Fmt, WritesArgumentsAsAStream) {
  EXPECT_EQ(vopa::format("%1%|%2%|%3%|%4%|%5%", true, false, 'c', std::string("s"), 2.5),
            "1|0|c|s|2.5");
  EXPECT_EQ(vopa::format("host table version %1% wanted, found %2%", 10, -1),
            "host table version 10 wanted, found -1");

  vopa::fmt f("[%1%][%2%][%3%]");
  // The second argument is the fill character and the third the least width: 7 becomes "007". A
  // fill of 0 pads with spaces, and at width 0 the '*' is not used.
  f._add_arg(7, '0', 3);
  f._add_arg(7, 0, 3);
  f._add_arg(7, '*', 0);
  EXPECT_EQ(f.str(), "[007][  7][7]");
}

TEST(Fmt, Stringify) {
  // The parts are joined with nothing between them.
  EXPECT_EQ(vopa::stringify("name", '.', 3), "name.3");
  EXPECT_EQ(vopa::stringify(), "");
}

// Guards sink_lines, which the log's callback fills and the test reads.
std::mutex sink_mutex;
std::vector<std::string> sink_lines;

void capture_line(const char* line, unsigned long length) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  // Takes exactly `length` characters, so the line need not end in a zero byte.
  sink_lines.emplace_back(line, length);
}

TEST(FmtDbg, LogsFormattedLineUnderItsArea) {
  vopa::errlog::set_logline_callback_all(capture_line);
  vopa::fmt_dbg("fmt_test").fmt_verbose("on=%1% off=%2% n=%3%", true, false, 12);
  vopa::errlog::wait_for_flush();

  // Locked only after the flush. Holding the mutex during the wait could block capture_line, and
  // with it the flush.
  std::lock_guard<std::mutex> lock(sink_mutex);
  EXPECT_EQ(sink_lines, std::vector<std::string>{"fmt_test: on=1 off=0 n=12"});
}

}  // namespace
