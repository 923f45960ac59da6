// The relay's RQ frames against bytes written by hand, its frame reader at
// every split and at its bounds, and the parsers of the new command-line
// and standard-input forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/hex_text.h"
#include "tests/tools/relay/rq_test_client.h"
#include "tools/relay/listen_address.h"
#include "tools/relay/program_options.h"
#include "tools/relay/relay_command.h"
#include "tools/relay/relay_knobs.h"
#include "tools/relay/rq_frame.h"

namespace standin {
namespace {

using kind = rq_frame::kind;

using qor_test::bytes;

// One frame as wire bytes and as the reader must report it. The wire text is literal, so encoder
// and reader are each held to fixed bytes and not just to each other.
struct golden {
  const char* name;
  std::string wire;
  kind what;
  std::string payload;
  // Nonzero only for acknowledgements. Data rows leave it 0 and control rows leave the payload
  // empty, so a test can compare all three fields whatever the kind.
  std::uint64_t count;
};

const std::vector<golden>& goldens() {
  // A nonzero header is the payload length plus one: 04 announces three bytes and 01 an empty
  // payload. A header of 00 starts a control frame, whose body length comes next. The body reads
  // from its end: a byte giving a number's size, with that number before it, low byte first. In
  // "2c 01 02 00" the last 00 is a type of no bytes, so type 0, an ack; 02 says the count has two
  // bytes, and 2c 01 is 300.
  static const std::vector<golden> table = {
      {"data abc", bytes("04 61 62 63"), kind::data, "abc", 0},
      {"empty data", bytes("01"), kind::data, "", 0},
      {"ack 5", bytes("00 03 05 01 00"), kind::ack, "", 5},
      {"ack 0", bytes("00 02 00 00"), kind::ack, "", 0},
      {"ack 300", bytes("00 04 2c 01 02 00"), kind::ack, "", 300},
      {"ack request", bytes("00 02 01 01"), kind::ack_request, "", 0},
      {"type 2", bytes("00 02 02 01"), kind::other, "", 0},
      {"ack request with more before it", bytes("00 04 07 01 01 01"), kind::ack_request, "", 0},
      {"data of 127", bytes("80 01") + std::string(127, 'x'), kind::data, std::string(127, 'x'), 0},
  };
  return table;
}

TEST(RqFrame, EncodesTheGoldenFrames) {
  EXPECT_EQ(encode_rq_data("abc"), bytes("04 61 62 63"));
  EXPECT_EQ(encode_rq_data(""), bytes("01"));
  // 127 is the shortest payload that needs a two-byte header: 127 + 1 = 128 is written 80 01,
  // while 126 would still fit in the single byte 7f.
  EXPECT_EQ(encode_rq_data(std::string(127, 'x')), bytes("80 01") + std::string(127, 'x'));
  EXPECT_EQ(encode_rq_ack(5), bytes("00 03 05 01 00"));
  EXPECT_EQ(encode_rq_ack(0), bytes("00 02 00 00"));
  EXPECT_EQ(encode_rq_ack(300), bytes("00 04 2c 01 02 00"));
  EXPECT_EQ(encode_rq_ack_request(), bytes("00 02 01 01"));
  // The test's own codec agrees.
  EXPECT_EQ(relay_test::rq_ack(5), encode_rq_ack(5));
  // The relay tests build their traffic with the client's own codec, so the two must give the same
  // bytes for those tests to mean anything.
  EXPECT_EQ(relay_test::rq_ack_request(), encode_rq_ack_request());
}

// All golden frames in one stream, cut at every offset into two deliveries:
// the same frames come out, none before its last byte.
TEST(RqFrame, ReadsTheGoldenFramesAtEverySplit) {
  std::string stream;
  for (const golden& g : goldens()) stream += g.wire;
  // Both ends are included: a cut at 0 or at the full size delivers one empty part, which must
  // change nothing.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    rq_frame_reader reader;
    std::vector<rq_frame> frames;
    for (const std::string_view part : {std::string_view(stream).substr(0, cut),
                                        std::string_view(stream).substr(cut)}) {
      // The reader is drained after each part, so at most cuts it is asked for a frame while it
      // holds only the beginning of one. It must then return nothing, keep those bytes and finish
      // the frame from the second part.
      reader.append(part);
      while (std::optional<rq_frame> frame = reader.next()) frames.push_back(*frame);
    }
    // This has to stop the test on a mismatch, because the loop below indexes the golden table by
    // the number of frames read.
    ASSERT_EQ(frames.size(), goldens().size()) << "cut at " << cut;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(goldens()[i].name);
      EXPECT_EQ(frames[i].what, goldens()[i].what);
      EXPECT_EQ(frames[i].payload, goldens()[i].payload);
      EXPECT_EQ(frames[i].count, goldens()[i].count);
    }
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(RqFrame, RefusesWhatPassesItsBoundsAsSoonAsItCanTell) {
  // The header holds the length plus one, so a payload of max_data + 1 bytes is announced as
  // max_data + 2.
  const std::string over_data = relay_test::leb128(rq_frame::max_data + 2);  // 64 MiB + 1
  const std::string at_data = relay_test::leb128(rq_frame::max_data + 1);
  const struct {
    const char* name;
    std::string wire;
    // True when next() must throw; false when it must return nothing and wait for more bytes. The
    // data rows carry no payload, so the decision has to come from the header alone, before a
    // large body is buffered.
    bool refused;
  } cases[] = {
      {"data of 64 MiB + 1, header only", over_data, true},
      {"data of 64 MiB, header only: waits", at_data, false},
      {"control body of 257, header only", bytes("00 81 02"), true},
      {"control body of 256, header only: waits", bytes("00 80 02"), false},
      {"header of eleven bytes", bytes("ff ff ff ff ff ff ff ff ff ff 01"), true},
      {"header of ten bytes that has not ended", bytes("ff ff ff ff ff ff ff ff ff ff"), true},
      {"ack without its count", bytes("00 01 00"), true},
      {"control body without a type", bytes("00 00"), true},
      {"ack with a count of nine bytes", bytes("00 0b 01 02 03 04 05 06 07 08 09 09 00"), true},
      {"type with a count byte past the body", bytes("00 01 05"), true},
  };
  for (const auto& c : cases) {
    rq_frame_reader reader;
    reader.append(c.wire);
    if (c.refused) {
      EXPECT_THROW(reader.next(), vopa::exception) << c.name;
    } else {
      EXPECT_FALSE(reader.next()) << c.name;
    }
  }
  // The encoder keeps the same limit as the reader: one byte over max_data throws.
  EXPECT_THROW(encode_rq_data(std::string(rq_frame::max_data + 1, '\0')), vopa::exception);
}

TEST(ListenAddress, LoopbackOnly) {
  const struct {
    std::string text;
    // Empty when the text must be refused; the port of such a row is never compared.
    std::optional<std::string> host;
    int port;
  } cases[] = {
      {"127.0.0.1:7615", "127.0.0.1", 7615},
      {"127.0.0.2:0", "127.0.0.2", 0},
      {"127.255.255.254:65535", "127.255.255.254", 65535},
      {"127.0.0.1:65536", std::nullopt, 0},
      {"127.0.0.1:", std::nullopt, 0},
      {"127.0.0.1", std::nullopt, 0},
      {"127.0.0.1:+80", std::nullopt, 0},
      {"127.0.0.1:080", std::nullopt, 0},
      {"127.0.0.1:80 ", std::nullopt, 0},
      {"127.0.0.256:80", std::nullopt, 0},
      {"127.0.0.01:80", std::nullopt, 0},
      {"127.0.1:80", std::nullopt, 0},
      {"127.0.0.0.1:80", std::nullopt, 0},
      {"128.0.0.1:80", std::nullopt, 0},
      {"0.0.0.0:7615", std::nullopt, 0},
      {"[::1]:7615", std::nullopt, 0},
      {"localhost:7615", std::nullopt, 0},
      {"192.168.1.10:7615", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const std::optional<listen_address> parsed = parse_listen_address(c.text);
    // Stopping here on a mismatch is what allows *c.host below: once parsed has a value, the
    // expected host has one too.
    ASSERT_EQ(parsed.has_value(), c.host.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, *c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(ProgramOptions, ListenersKnobsAndCrashdumps) {
  const program_options options = program_options::parse(
      {"--listen", "127.0.0.1:9", "--listen", "127.0.0.2:0", "--mux-answer", "server-error",
       "--mux-answer-streams", "1", "--mux-answer-field", "Service-Address=127.0.0.2",
       "--mux-answer-field", "Service-Here=0", "--crashdumps", "/c", "--rq-keep-ms", "50",
       "--rq-cut-after", "7", "--rq-refuse-resume", "--rq-server", "lb-prefix",
       "--crashdumps-decline", "a b.gzt"});
  // The first --listen sets host and port; the second goes to more_listen.
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 9);
  ASSERT_EQ(options.more_listen.size(), 1u);
  EXPECT_EQ(options.more_listen[0].text(), "127.0.0.2:0");
  EXPECT_EQ(options.mux_answer, mux_answer_kind::server_error);
  EXPECT_EQ(options.mux_answer_streams, 1);
  // Each name=value argument becomes a complete header line with its line end, in the order given.
  EXPECT_EQ(options.mux_answer_fields, "Service-Address: 127.0.0.2\r\nService-Here: 0\r\n");
  EXPECT_EQ(options.crashdumps, "/c");
  EXPECT_EQ(options.rq_keep_ms, 50);
  // Knobs are kept as text in command-line order, without the leading dashes. --rq-refuse-resume
  // takes no argument and is stored as "1". --rq-keep-ms is not among them, as it fills a field of
  // its own.
  const std::vector<std::pair<std::string, std::string>> knobs = {
      {"rq-cut-after", "7"},
      {"rq-refuse-resume", "1"},
      {"rq-server", "lb-prefix"},
      {"crashdumps-decline", "a b.gzt"}};
  EXPECT_EQ(options.knobs, knobs);
  EXPECT_EQ(program_options::parse({"--listen", "127.0.0.3:5"}).host, "127.0.0.3");
  // Each list is a whole command line that must throw. In the last one the first address is fine,
  // so the refusal comes from the second listener.
  const std::vector<std::string> refused[] = {
      {"--rq-cut-after"},
      {"--rq-cut-after", "x"},
      {"--rq-server", "anywhere"},
      {"--rq-first-answer", "99"},
      {"--rq-first-answer", "600"},
      {"--crashdumps", ""},
      {"--crashdumps-answer", "error"},  // without --crashdumps
      {"--crashdumps", "/c", "--crashdumps-answer", "late"},
      {"--mux-answer-field", "Service-Address"},
      {"--mux-answer-field", "=x"},
      {"--mux-answer-field", "A B=x"},
      {"--mux-answer-streams", "-1"},
      {"--rq-keep-ms", "1s"},
      {"--listen", "127.0.0.1:1", "--listen", "10.0.0.1:1"},
  };
  for (const auto& arguments : refused)
    EXPECT_THROW(program_options::parse(arguments), vopa::exception) << arguments[0];
}

TEST(RelayKnobs, ValuesAreCheckedByKnob) {
  const struct {
    std::string name;
    std::string value;
    // check_knob returns an empty string for an accepted value and a nonempty one otherwise. For
    // rq-cut-after, nine digits pass and ten do not.
    bool valid;
  } cases[] = {
      {"rq-cut-after", "0", true},           {"rq-cut-after", "123456789", true},
      {"rq-cut-after", "1234567890", false}, {"rq-cut-after", "-1", false},
      {"rq-refuse-resume", "1", true},       {"rq-refuse-resume", "0", true},
      {"rq-refuse-resume", "yes", false},    {"rq-state-too-high", "1", true},
      {"rq-server", "address", true},        {"rq-server", "omit", true},
      {"rq-server", "lb-prefix", true},      {"rq-server", "outside", true},
      {"rq-server", "", false},              {"rq-first-answer", "503", true},
      {"rq-first-answer", "200", true},      {"rq-first-answer", "5030", false},
      {"crashdumps-decline", "*", true},     {"crashdumps-decline", "", false},
      {"crashdumps-answer", "received", true}, {"crashdumps-answer", "lost", false},
      {"rq-nothing", "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_knob(c.name, c.value).empty(), c.valid) << c.name << " " << c.value;
  // A valid value is not enough: with nothing to apply the knob to, apply_knob returns the reason
  // as text.
  EXPECT_EQ(apply_knob({}, "crashdumps-answer", "error"), "no CRASHDUMPS folder");
  EXPECT_EQ(apply_knob({}, "rq-cut-after", "1"), "no RQ streams");
}

TEST(RelayCommand, SetTakesAKnobAndTheRestOfTheLine) {
  const struct {
    std::string line;
    relay_command::kind what;
    std::string name;
    // The value runs to the end of the line, so the two spaces inside "my  report.gzt" stay while
    // the trailing space and carriage return go.
    std::string value;
  } cases[] = {
      {"set rq-cut-after 5", relay_command::kind::set, "rq-cut-after", "5"},
      {"set crashdumps-decline my  report.gzt \r", relay_command::kind::set, "crashdumps-decline",
       "my  report.gzt"},
      {"set rq-cut-after", relay_command::kind::invalid, "", ""},
      {"set", relay_command::kind::invalid, "", ""},
  };
  for (const auto& c : cases) {
    const relay_command command = relay_command::parse(c.line);
    EXPECT_EQ(command.what, c.what) << c.line;
    // An invalid command leaves name and value empty, even for "set rq-cut-after", where a knob
    // was named.
    EXPECT_EQ(command.name, c.name) << c.line;
    EXPECT_EQ(command.value, c.value) << c.line;
  }
}

}  // namespace
}  // namespace standin
