// The relay service protocols: the exact bytes of every request, what each
// server message reaches the sink as, and that no cut-short or oversized
// message gets more than a packet error.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet_carrier.h"
#include "vopa-rpt/relay/service_reply_journal.h"
#include "support/exception_text.h"
#include "support/hex_text.h"

namespace {

using qor_test::bytes;
using qor_test::hex;
using service_test::journal;
using service_test::protocol;

// The wire forms, written from the encoding's description rather than with
// the packet code: an unsigned number is its little-endian magnitude
// without leading zero bytes, then their count; a string its bytes, then
// its length as such a number.
std::string num(unsigned long long value) {
  // For example, 300 is 0x012c and becomes 2c 01 02. Zero skips the loop and becomes the single
  // byte 00, a count with no magnitude bytes.
  std::string out;
  for (; value != 0; value >>= 8) out += static_cast<char>(value & 0xff);
  return out + static_cast<char>(out.size());
}
// The sign is the top bit of the count byte: -2 has the magnitude 02 and the count 01, so it
// becomes 02 81.
std::string negative(unsigned long long magnitude) {
  std::string out = num(magnitude);
  out.back() = static_cast<char>(out.back() | 0x80);
  return out;
}
// The text "a" becomes 61 01 01, and an empty string becomes 00, the same byte as the number zero.
// The bytes alone don't tell the two apart; the reader has to know which type comes next.
std::string str(const std::string& text) { return text + num(text.size()); }

std::string text_of(const vopa::netbuf& message) { return message.to_string(); }

TEST(ServiceProtocols, ServiceNames) {
  EXPECT_EQ(vopa::crashdumpChannel::proto(), "CRASHDUMPS");
  EXPECT_EQ(vopa::plugins_list::proto(), "PLUGINS_LIST");
  EXPECT_EQ(vopa::plugins::proto(), "PLUGINS2");
  EXPECT_EQ(vopa::programs::proto(), "PROGRAMS");
  EXPECT_EQ(vopa::programsList::proto(), "PROGRAMS_LIST");
  EXPECT_EQ(vopa::translations::proto(), "TRANSLATIONS");
}

// Arguments appear on the wire from last to first with the command at the very end, so that the
// reader, working from the end, gets them back in their natural order.
TEST(ServiceProtocols, EveryRequestIsItsExactBytes) {
  const std::string resume_text = "part";
  const unsigned long long resume_number = 0x0102;
  // Listed as b, a on purpose: the map sorts its keys, and the expected bytes have a before b,
  // with the pair count 2 last.
  const std::map<std::string, std::string> query = {{"b", "2"}, {"a", "1"}};
  const std::string query_bytes = str("a") + str("1") + str("b") + str("2") + num(2);
  // A vector is written from its last element to its first, unlike a map, which goes in key order.
  // So the empty second map comes first as 00, then the map with one pair, then the element count
  // 2.
  const service_test::entry_list two_files = {std::map<std::string, std::string>{{"file", "a"}},
                                              std::map<std::string, std::string>{}};
  // The program query rows show that the two resume values travel only as a pair: with one pointer
  // null, the number goes out as 0 and the text as empty, although a text was given. With both
  // present, 0x0102 becomes 02 01 02 in front of "part". In the download from an offset, 70000 is
  // 0x011170 and becomes 70 11 01 03.
  const struct {
    const char* name;
    vopa::netbuf built;
    std::string expected;
  } cases[] = {
      {"offer without an extra block",
       vopa::crashdumpChannel::accept_crashdumps(two_files, vopa::netbuf()),
       num(0) + str("file") + str("a") + num(1) + num(2) + str("accept_crashdumps")},
      {"offer with an extra block in front",
       vopa::crashdumpChannel::accept_crashdumps({}, vopa::netbuf::from_string("sum")),
       str("sum") + num(0) + str("accept_crashdumps")},
      {"crash file", vopa::crashdumpChannel::send_crashdump(0x123456789aULL, vopa::netbuf::from_string("dump")),
       str("dump") + bytes("9a 78 56 34 12 05") + str("send_crashdump")},
      {"plug-in list: country, language, no flavour, interface, mac, module",
       vopa::plugins_list::list("mod", "if2", "de", "CH"),
       str("CH") + str("de") + str("") + str("if2") + str("mac") + str("mod") + str("list")},
      {"plug-in download", vopa::plugins::download(300, "uniq:x", 0),
       bytes("00") + str("uniq:x") + bytes("2c 01 02") + str("download")},
      {"plug-in download from an offset", vopa::plugins::download(0, "", 70000),
       bytes("70 11 01 03") + str("") + bytes("00") + str("download")},
      {"program query without resume: int 0 and an empty string",
       vopa::programsList::start_boot("gw", query, 5, nullptr, nullptr),
       str("gw") + bytes("00") + str("") + num(5) + query_bytes + str("start-boot")},
      {"program query with only one resume value",
       vopa::programsList::start_boot("", {}, 5, &resume_text, nullptr),
       str("") + bytes("00") + str("") + num(5) + num(0) + str("start-boot")},
      {"program query with resume", vopa::programsList::start_boot("gw", {}, -2, &resume_text, &resume_number),
       str("gw") + bytes("02 01 02") + str("part") + negative(2) + num(0) + str("start-boot")},
      {"translations query", vopa::programsList::get_translations("m", "p", "pl", "tv", "s1"),
       str("s1") + str("tv") + str("pl") + str("p") + str("m") + str("get-translations")},
      {"translations download", vopa::translations::download(9, "m", "p", "pl", "tv", "s1"),
       str("s1") + str("tv") + str("pl") + str("p") + str("m") + num(9) + str("download")},
  };
  // Compared as hex text so that a mismatch prints readable bytes, since the messages hold
  // unprintable ones.
  for (const auto& c : cases) EXPECT_EQ(hex(text_of(c.built)), hex(c.expected)) << c.name;
}

TEST(ServiceProtocols, ProgramQueryGetsLanguageAndCountryOnlyWhenGiven) {
  const std::string language = "__Qor Network Start__web_language";
  const std::string country = "__Qor Network Start__web_country";
  const struct {
    const char* language;
    const char* country;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"", "", {{"k", "v"}}},
      {"de", "", {{"k", "v"}, {language, "de"}}},
      {"", "CH", {{"k", "v"}, {country, "CH"}}},
      {"fr", "BE", {{"k", "v"}, {language, "fr"}, {country, "BE"}}},
  };
  for (const auto& c : cases) {
    // Built anew for each case because start_boot_query adds to the map in place. An empty
    // language or country must leave its key out entirely rather than store an empty value, and
    // the entry already there must survive.
    std::map<std::string, std::string> query = {{"k", "v"}};
    vopa::programsList::start_boot_query(query, c.language, c.country);
    EXPECT_EQ(query, c.expected) << "'" << c.language << "' '" << c.country << "'";
  }
}

// A server message as the server pushes it: the fields, then the command.
struct reply_case {
  const char* name;
  // Chooses which protocol's reader gets the message. The same command can exist in several of
  // them with other fields: "done" carries a text id for programs and a number for translations.
  protocol to;
  std::string message;
  journal calls;  // empty: ignored
};

// One map as it looks on the wire: three key and value pairs in key order, then the count 3. Both
// list protocols use it, and the journal shows it as file_name=a.so,size=12,uniq=u1.
const std::string entry_bytes =
    str("file_name") + str("a.so") + str("size") + str("12") + str("uniq") + str("u1") + num(3);

// Each message is written front to back, while the reader goes back to front. In the accepted
// crash files it meets the command, the number 120, the count 3 and then the ids 3, 0 and 9. In
// the program start the last two fields are optional but count only together: with just "x"
// present, the sink gets an empty text and 0, as it does when both are absent. The plug-in id
// 0xfffffffff is 36 bits wide and so checks that ids are not cut to 32 bits.
std::vector<reply_case> replies() {
  return {
      {"crash file stored", protocol::crashdumps, num(7) + str("crashdump_received"),
       {"crashdump_received 7"}},
      {"crash file refused", protocol::crashdumps, num(8) + str("crashdump_error"), {"crashdump_error 8"}},
      {"crash files accepted", protocol::crashdumps,
       num(9) + num(0) + num(3) + num(3) + num(120) + str("accept_crashdumps"),
       {"accept_crashdumps 120 [3,0,9]"}},
      {"crash reply of another kind, its number read", protocol::crashdumps, num(1) + str("later"), {}},
      {"plug-in list", protocol::plugins_list, str("k") + str("v") + num(1) + entry_bytes + num(2) + str("list"),
       {"list_received [file_name=a.so,size=12,uniq=u1|k=v]"}},
      {"empty plug-in list", protocol::plugins_list, num(0) + str("list"), {"list_received []"}},
      {"plug-in list reply of another kind", protocol::plugins_list, str("other"), {}},
      {"plug-in piece", protocol::plugins2, str("abc") + num(5) + str("pkt"), {"pkt 5 abc"}},
      {"plug-in piece for an id nobody asked for", protocol::plugins2,
       str("") + num(0xfffffffffULL) + str("pkt"), {"pkt 68719476735 "}},
      {"plug-in complete", protocol::plugins2, num(6) + str("complete"), {"complete 6"}},
      {"plug-in error", protocol::plugins2, str("gone") + num(7) + str("error"), {"error 7 gone"}},
      {"plug-in reply of another kind", protocol::plugins2, str("whatever"), {}},
      {"program error", protocol::programs, str("no space") + str("t1") + str("error"), {"error t1 no space"}},
      {"program done", protocol::programs, str("t1") + str("done"), {"done t1"}},
      {"program start with its extra fields", protocol::programs,
       num(77) + str("x") + num(40000) + str("prog") + str("t1") + str("start"), {"start t1 prog 40000 'x' 77"}},
      {"program start of an older server", protocol::programs,
       num(40000) + str("prog") + str("t1") + str("start"), {"start t1 prog 40000 '' 0"}},
      {"program start with only half its extra fields", protocol::programs,
       str("x") + num(40000) + str("prog") + str("t1") + str("start"), {"start t1 prog 40000 '' 0"}},
      {"program data", protocol::programs, str("bytes") + str("t1") + str("data"), {"data t1 bytes"}},
      {"program cancelled", protocol::programs, str("t1") + str("cancelled"), {"cancelled t1"}},
      {"program reply of another kind, its id read", protocol::programs, str("t1") + str("paused"), {}},
      {"program list", protocol::programs_list, entry_bytes + num(1) + str("list"),
       {"list [file_name=a.so,size=12,uniq=u1]"}},
      {"no newer program", protocol::programs_list, str("boot-none"), {"no_upgrade"}},
      {"translations packet", protocol::programs_list, str("packet") + str("translations"),
       {"translations packet"}},
      {"program query reply of another kind", protocol::programs_list, str("boot-later"), {}},
      {"translations start", protocol::translations, num(1000) + num(3) + str("start"), {"start 3 1000"}},
      {"translations data", protocol::translations, str("tr") + num(3) + str("data"), {"data 3 tr"}},
      {"translations done", protocol::translations, num(3) + str("done"), {"done 3"}},
      {"translations error", protocol::translations, str("current") + num(4) + str("error"),
       {"error 4 current"}},
      {"translations reply of another kind", protocol::translations, str("begin"), {}},
  };
}

TEST(ServiceProtocols, EachReplyReachesItsSinkCall) {
  for (const reply_case& c : replies()) {
    vopa::netbuf message = vopa::netbuf::from_string(c.message);
    journal calls;
    // An empty text from failure_of means that nothing was thrown. The whole journal is compared,
    // so a surplus sink call fails as well as a missing one.
    EXPECT_EQ(qor_test::failure_of([&] { service_test::decode(c.to, message, calls); }), "") << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// The reader takes the command from the end, so a message cut short loses
// it: the rest either fails to read or reads as some other command, which
// is ignored. No cut may reach a sink or read past the bytes it has.
TEST(ServiceProtocols, EveryPrefixOfEveryReplyThrowsOrIsIgnored) {
  for (const reply_case& c : replies()) {
    // Starts at the empty message and stops one byte short of the full one, which is the only
    // length allowed to reach the sink.
    for (std::size_t length = 0; length < c.message.size(); ++length) {
      vopa::netbuf message = vopa::netbuf::from_string(c.message.substr(0, length));
      journal calls;
      const std::string failure =
          qor_test::failure_of([&] { service_test::decode(c.to, message, calls); });
      // Which error appears depends on the byte that ends up last. The command
      // "crashdump_received" is 18 characters long and ends in 12 01; without the 01, the 12 is
      // taken as a count of 18 magnitude bytes, more than a 64-bit number holds.
      EXPECT_TRUE(failure.empty() || failure == vopa::packet_parse_e ||
                  failure == vopa::packet_number_too_big_e)
          << c.name << " cut at " << length << ": " << failure;
      // The macro evaluates the streamed text only when the check fails, so front() is not called
      // on an empty journal.
      EXPECT_TRUE(calls.empty()) << c.name << " cut at " << length << ": " << calls.front();
    }
  }
}

// Losing bytes at the front reaches the fields read last: such a message
// fails or reads other values, and never reads beyond its first byte.
TEST(ServiceProtocols, EverySuffixOfEveryReplyThrowsTheParseErrorOrReads) {
  for (const reply_case& c : replies()) {
    // Runs up to the full size, so the last round reads an empty message.
    for (std::size_t drop = 1; drop <= c.message.size(); ++drop) {
      vopa::netbuf message = vopa::netbuf::from_string(c.message.substr(drop));
      journal calls;
      const std::string failure =
          qor_test::failure_of([&] { service_test::decode(c.to, message, calls); });
      EXPECT_TRUE(failure.empty() || failure == vopa::packet_parse_e ||
                  failure == vopa::packet_number_too_big_e)
          << c.name << " without " << drop << " bytes: " << failure;
      // One call is allowed here, unlike for the prefixes, because the command at the end is
      // intact and the remaining fields may still form a valid message. Dropping the two bytes of
      // 77 from the full program start, for instance, leaves exactly the row with half its extra
      // fields, which does reach the sink.
      EXPECT_LE(calls.size(), 1u);
    }
  }
}

TEST(ServiceProtocols, MalformedRepliesThrowAndReachNoSink) {
  // Eight little-endian magnitude bytes with 40 as the highest, then their count 08. A reader that
  // sized its container from this count before reading any element would run into a length or
  // allocation error instead of the expected parse error.
  const std::string huge_count = bytes("00 00 00 00 00 00 00 40 08");  // 2^62 elements
  // Each row breaks one field and names the one error it must give. In 05 01 the length is 5 but
  // no text precedes it. In 01 81 the sign bit makes the length of the piece -1. Nine magnitude
  // bytes can't fit in 64 bits, so that row gets the too-big error even though all nine are
  // present. The plug-in map row is a list of one element whose own pair count is 2^62, which
  // checks the inner count as well as the outer one.
  const struct {
    const char* name;
    protocol to;
    std::string message;
    const char* failure;
  } cases[] = {
      {"empty", protocol::plugins2, "", vopa::packet_parse_e},
      {"string longer than the message", protocol::translations, bytes("05 01"), vopa::packet_parse_e},
      {"crash reply without its number", protocol::crashdumps, str("crashdump_received"),
       vopa::packet_parse_e},
      {"accepted ids fewer than their count", protocol::crashdumps,
       num(3) + num(1) + str("accept_crashdumps"), vopa::packet_parse_e},
      {"accepted ids with a count of 2^62", protocol::crashdumps,
       num(1) + huge_count + num(1) + str("accept_crashdumps"), vopa::packet_parse_e},
      {"plug-in list with a count of 2^62", protocol::plugins_list, huge_count + str("list"),
       vopa::packet_parse_e},
      {"program list with a count of 2^62", protocol::programs_list, huge_count + str("list"),
       vopa::packet_parse_e},
      {"plug-in map with a count of 2^62", protocol::plugins_list, huge_count + num(1) + str("list"),
       vopa::packet_parse_e},
      {"plug-in id wider than 64 bits", protocol::plugins2,
       bytes("01 02 03 04 05 06 07 08 09 09") + str("complete"), vopa::packet_number_too_big_e},
      {"plug-in piece with a negative length", protocol::plugins2,
       bytes("01 81") + num(1) + str("pkt"), vopa::packet_parse_e},
      {"plug-in error without its text", protocol::plugins2, num(1) + str("error"), vopa::packet_parse_e},
      {"program reply without its id", protocol::programs, str("done"), vopa::packet_parse_e},
      {"program start without its size", protocol::programs, str("prog") + str("t") + str("start"),
       vopa::packet_parse_e},
      {"program data without its bytes", protocol::programs, str("t") + str("data"), vopa::packet_parse_e},
      {"translations packet missing", protocol::programs_list, str("translations"), vopa::packet_parse_e},
      {"translations start without its size", protocol::translations, num(1) + str("start"),
       vopa::packet_parse_e},
      {"translations reply without its id", protocol::translations, str("done"), vopa::packet_parse_e},
  };
  for (const auto& c : cases) {
    vopa::netbuf message = vopa::netbuf::from_string(c.message);
    journal calls;
    // The text has to match exactly here, whereas the prefix and suffix tests accept either packet
    // error.
    EXPECT_EQ(qor_test::failure_of([&] { service_test::decode(c.to, message, calls); }), c.failure)
        << c.name;
    // A reader must have all fields of a message before it calls the sink; calling it early and
    // failing afterwards would leave an entry here.
    EXPECT_TRUE(calls.empty()) << c.name;
  }
}

TEST(ServiceProtocols, ANullSinkIsRefused) {
  // Every reader takes a different sink type, so the lambdas bring them to one signature, each
  // passing its own null.
  const std::function<void(vopa::netbuf&)> readers[] = {
      [](vopa::netbuf& m) { vopa::crashdumpChannel::received(m, nullptr); },
      [](vopa::netbuf& m) { vopa::plugins_list::received(m, nullptr); },
      [](vopa::netbuf& m) { vopa::plugins::received(m, nullptr); },
      [](vopa::netbuf& m) { vopa::programs::received(m, nullptr); },
      [](vopa::netbuf& m) { vopa::programsList::received(m, nullptr); },
      [](vopa::netbuf& m) { vopa::translations::received(m, nullptr); },
  };
  for (const auto& read : readers) {
    // The fields don't suit every protocol, which shows that the sink is checked ahead of them.
    // For programs, "done" needs a text id, but 01 01 is a length of 1 with no text before it and
    // would give a parse error if it were read first. For plug-ins, "done" is an unknown command
    // that would otherwise be ignored, yet the null sink is still refused.
    vopa::netbuf message = vopa::netbuf::from_string(num(1) + str("done"));
    EXPECT_EQ(qor_test::failure_of([&] { read(message); }), ":Error in 'received'");
  }
}

}  // namespace
