// The relay's own codecs pinned to worked bytes: the WebSocket accept key and
// frames of RFC 6455, the stream classifier's table, the request head's
// limit, the stdin commands, the users file, the command line and the event
// lines.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/exception.h"
#include "support/exception_text.h"
#include "support/hex_text.h"
#include "tools/relay/http_request_head.h"
#include "tools/relay/program_options.h"
#include "tools/relay/relay_command.h"
#include "tools/relay/relay_event.h"
#include "tools/relay/relay_users.h"
#include "tools/relay/stream_classifier.h"
#include "tools/relay/websocket_frame.h"

namespace standin {
namespace {

using qor_test::bytes;
using qor_test::hex;

// The answer is the base64 of a SHA-1 over the key's text followed by the protocol's fixed GUID.
// The key is hashed as it is written, without decoding its base64 first.
TEST(WebSocketCodec, AcceptKeyIsTheWorkedExampleOfRfc6455) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A length up to 125 stands in the second byte itself, 126 there announces two length bytes and
// 127 eight, high byte first. The rows stand on both sides of each switch: 125 gives 7d, 126 gives
// 7e 00 7e, 0xffff is the last length with two bytes and 0x10000 the first with eight.
TEST(WebSocketCodec, FrameHeadersUseTheShortestLengthForm) {
  const struct {
    std::size_t length;
    int opcode;
    bool fin;
    // The first byte is 80 for a final frame plus the opcode: binary is 82, close is 88, and a
    // continuation that is not final is 00.
    std::string header;
  } cases[] = {
      {0, websocket_frame::binary, true, "82 00"},
      {125, websocket_frame::binary, true, "82 7d"},
      {126, websocket_frame::binary, true, "82 7e 00 7e"},
      {0xffff, websocket_frame::continuation, false, "00 7e ff ff"},
      {0x10000, websocket_frame::binary, true, "82 7f 00 00 00 00 00 01 00 00"},
      {2, websocket_frame::close, true, "88 02"},
  };
  // Only as many bytes as the expected header has are compared as hex, which keeps a failure
  // readable when the payload is 65536 bytes long.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string payload(c.length, 'p');
    const std::string frame = make_websocket_frame(c.opcode, payload, c.fin);
    const std::string header = bytes(c.header);
    EXPECT_EQ(hex(frame.substr(0, header.size())), c.header);
    // The total size shows that nothing, such as a mask key, stands between the header and the
    // payload.
    EXPECT_EQ(frame.size(), header.size() + c.length);
    // And it reads back as itself.
    std::string buffer = frame;
    // The limit has to be above the largest row, 0x10000, or take would refuse the frame. take
    // removes what it reads from the buffer, so an empty buffer afterwards means that exactly one
    // frame's bytes were used.
    const std::optional<websocket_frame> read = websocket_frame::take(buffer, 0x100000);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->opcode, c.opcode);
    EXPECT_EQ(read->fin, c.fin);
    EXPECT_EQ(read->payload, payload);
    EXPECT_TRUE(buffer.empty());
  }
}

// In the masked sample the second byte 85 is the mask bit 80 plus the length 5. The four bytes 37
// fa 21 3d are the mask, applied by exclusive or in turn: 7f with 37 gives 48, the "H", and the
// fifth payload byte 58 starts again at 37 and gives 6f, the "o".
TEST(WebSocketCodec, ReadsTheMaskedAndUnmaskedSamplesOfRfc6455) {
  const struct {
    std::string wire;
    bool masked;
  } cases[] = {
      {"81 05 48 65 6c 6c 6f", false},
      {"81 85 37 fa 21 3d 7f 9f 4d 51 58", true},
  };
  for (const auto& c : cases) {
    // The four bytes after the frame play the start of whatever follows on the connection; take
    // must leave them in the buffer for the next call.
    std::string buffer = bytes(c.wire) + "next";
    const std::optional<websocket_frame> frame = websocket_frame::take(buffer, 125);
    ASSERT_TRUE(frame) << c.wire;
    EXPECT_EQ(frame->opcode, websocket_frame::text);
    EXPECT_EQ(frame->masked, c.masked);
    EXPECT_EQ(frame->payload, "Hello");
    EXPECT_EQ(buffer, "next");
  }
  // Incomplete: nothing is taken.
  std::string part = bytes("81 85 37 fa 21 3d 7f 9f");
  // The header and the mask are whole here, but just two of the five payload bytes have come. The
  // empty result means "call again with more", so the eight bytes must stay in the buffer
  // untouched.
  EXPECT_FALSE(websocket_frame::take(part, 125));
  EXPECT_EQ(part.size(), 8u);
  // The header alone declares 126 bytes against a limit of 125. The refusal comes before a single
  // payload byte has arrived, so a reader does not have to collect an oversized frame to find out.
  std::string too_long = bytes("82 7e 00 7e");
  EXPECT_THROW(websocket_frame::take(too_long, 125), vopa::exception);
}

// Undecided asks the caller to wait for more bytes, so it is right only while the start can still
// grow into one of the known layers. "GET " may yet be followed by a path, whereas "RQX" has
// already left its word and is raw. The match is case sensitive: "get /" is raw too.
TEST(StreamClassifier, FirstBytesPickTheLayer) {
  const struct {
    std::string start;
    // True when no more bytes can come. A start that is still open then has to be settled: "POST
    // http" could become an absolute URL while the stream runs, but is raw once it has ended.
    bool ended;
    // A single byte 16 is enough for TLS, the record type of a handshake. The last row gives its
    // length explicitly because a plain literal would stop at the leading zero byte and test the
    // empty start again.
    stream_kind kind;
  } cases[] = {
      {"", false, stream_kind::undecided},
      {"\x16\x03\x01", false, stream_kind::tls},
      {"\x16", false, stream_kind::tls},
      {"G", false, stream_kind::undecided},
      {"GET ", false, stream_kind::undecided},
      {"GET /webaccess/wstun HTTP/1.1", false, stream_kind::http},
      {"POST /webaccess/6964", false, stream_kind::http},
      {"GET http://relay/", false, stream_kind::http},
      {"POST http", false, stream_kind::undecided},
      {"POST http", true, stream_kind::raw},
      {"GET status", false, stream_kind::raw},
      {"MUXV2 / HTTP/1.0", false, stream_kind::mux},
      {"MUXV2", false, stream_kind::undecided},
      {"RQ / HTTP/1.0", false, stream_kind::rq},
      {"RQ", false, stream_kind::undecided},
      {"RQX", false, stream_kind::raw},
      {"get /", false, stream_kind::raw},
      {std::string("\0\x16", 2), false, stream_kind::raw},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_stream(c.start, c.ended), c.kind) << hex(c.start) << " ended " << c.ended;
  // A relay that does not serve MUXV2 takes it, and RQ, as raw bytes at once.
  EXPECT_EQ(classify_stream("MUXV2", false, false), stream_kind::raw);
  // The complete first lines, which the table above reads as mux and rq, fall to raw as well when
  // the third argument is false.
  EXPECT_EQ(classify_stream("MUXV2 / HTTP/1.0", false, false), stream_kind::raw);
  EXPECT_EQ(classify_stream("RQ / HTTP/1.0", false, false), stream_kind::raw);
}

// The limit includes the empty line that ends the head: 16 bytes of request line, 9 of Host and 2
// of the empty line make 27. A head of exactly the limit passes, and bytes of a body behind it are
// not counted.
TEST(RequestHead, LimitCountsTheWholeHead) {
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // 27 bytes
  const struct {
    std::string buffer;
    std::size_t limit;
    // Without an end in sight the buffer's own size decides: 26 bytes under a limit of 27 may
    // wait, but at 27 the head can no longer end within the limit.
    bool over;
  } cases[] = {
      {head, 27, false},
      {head, 26, true},
      {head + "body", 27, false},
      {std::string(26, 'a'), 27, false},  // may still end in time
      {std::string(27, 'a'), 27, true},
  };
  // over_limit only answers, while take throws in the same cases. take gets a fresh copy of the
  // row, and a head that is merely incomplete must not make it throw.
  for (const auto& c : cases) {
    EXPECT_EQ(http_request_head::over_limit(c.buffer, c.limit), c.over) << c.buffer << c.limit;
    std::string buffer = c.buffer;
    if (c.over)
      EXPECT_THROW(http_request_head::take(buffer, c.limit), vopa::exception);
    else
      EXPECT_NO_THROW(http_request_head::take(buffer, c.limit));
  }
}

// Words are separated by spaces or tabs, and blanks around the line, a carriage return included,
// are dropped. A line with nothing else is none rather than invalid, so an empty input line is no
// error. Command words are case sensitive, and a word too many refuses the line.
TEST(RelayCommand, LinesAreReadStrictly) {
  using kind = relay_command::kind;
  const struct {
    // Numbers are plain decimal without sign or leading zero and have at most nine digits, which
    // fits an int: 123456789 is taken, 1234567890 is not. The row with a zero byte gives its
    // length so that this byte reaches the parser and is refused.
    std::string line;
    // A number may name a connection or a session: "drop 123456789" is a connection, but with a
    // side after it the same digits are a session code, which must have exactly nine digits and
    // not start with 0. The amounts differ by form: inject random takes 1 to 1048576, while
    // truncate and cut also take 0.
    kind what;
    // Stays 0 for commands addressed by session code or call number, and for invalid lines even
    // when a good number was read before the mistake, as in "drop 1 2".
    int connection;
  } cases[] = {
      {"quit", kind::quit, 0},
      {"  quit \r", kind::quit, 0},
      {"drop 7", kind::drop, 7},
      {"drop\t123456789", kind::drop, 123456789},
      {"", kind::none, 0},
      {" \r", kind::none, 0},
      {"drop", kind::invalid, 0},
      {"drop 0", kind::invalid, 0},
      {"drop 07", kind::invalid, 0},
      {"drop -1", kind::invalid, 0},
      {"drop 1234567890", kind::invalid, 0},
      {"drop 1 2", kind::invalid, 0},
      {"quit now", kind::invalid, 0},
      {"QUIT", kind::invalid, 0},
      {std::string("drop 1\0", 7), kind::invalid, 0},
      {"push 3 chat_live", kind::push, 3},
      {"push 3", kind::invalid, 0},
      {"push 3 a b", kind::invalid, 0},
      {"push x chat", kind::invalid, 0},
      {"pair 1:2 3:4", kind::pair, 1},
      {"pair 1:2", kind::invalid, 0},
      {"pair 1:2 3", kind::invalid, 0},
      {"pair 1:0 3:4", kind::invalid, 0},
      {"pair 1:2 :4", kind::invalid, 0},
      {"drop 123456789 desk", kind::drop_side, 0},
      {"drop 987654321 client\r", kind::drop_side, 0},
      {"drop 012345678 desk", kind::invalid, 0},
      {"drop 12345678 desk", kind::invalid, 0},
      {"drop 123456789 both", kind::invalid, 0},
      {"drop 123456789 desk now", kind::invalid, 0},
      {"inject 123456789 desk random 1", kind::inject, 0},
      {"inject 123456789 client random 1048576", kind::inject, 0},
      {"inject 123456789 client random 1048577", kind::invalid, 0},
      {"inject 123456789 client random 0", kind::invalid, 0},
      {"inject 123456789 desk truncate 0", kind::inject, 0},
      {"inject 123456789 desk truncate 999999999", kind::inject, 0},
      {"inject 123456789 desk truncate", kind::invalid, 0},
      {"inject 123456789 desk shuffle 4", kind::invalid, 0},
      {"inject 12345678 desk random 4", kind::invalid, 0},
      {"inject 123456789 both random 4", kind::invalid, 0},
      {"pause 123456789 client", kind::pause, 0},
      {"pause 123456789", kind::invalid, 0},
      {"pause 7 desk", kind::invalid, 0},
      {"resume 123456789 desk", kind::resume, 0},
      {"resume 123456789 Desk", kind::invalid, 0},
      {"cut 4 after 100 bytes", kind::cut, 4},
      {"cut 4 after 0 bytes", kind::cut, 4},
      {"cut 4 after 00 bytes", kind::invalid, 0},
      {"cut 4 after 1000000000 bytes", kind::invalid, 0},
      {"cut 4 after 100", kind::invalid, 0},
      {"cut 4 before 100 bytes", kind::invalid, 0},
      {"cut 0 after 1 bytes", kind::invalid, 0},
      {"one-byte-frames 2 on", kind::one_byte_frames, 2},
      {"one-byte-frames 2 off", kind::one_byte_frames, 2},
      {"one-byte-frames 2", kind::invalid, 0},
      {"one-byte-frames 2 yes", kind::invalid, 0},
      {"fail 56 14 log in first", kind::fail, 0},
      {"fail 56 16", kind::fail, 0},
      {"fail 56", kind::invalid, 0},
      {"fail 056 16", kind::invalid, 0},
      {"fail 56 -1", kind::invalid, 0},
      {"fail x 16 text", kind::invalid, 0},
      {"hang 56", kind::hang, 0},
      {"hang 56 57", kind::invalid, 0},
      {"hang", kind::invalid, 0},
      {"redirect 123456789 relay2.example:443", kind::redirect, 0},
      {"redirect 123456789 relay2.example 4", kind::redirect, 0},
      {"redirect 123456789 relay2.example 0", kind::invalid, 0},
      {"redirect 12345678 relay2.example", kind::invalid, 0},
      {"redirect 123456789", kind::invalid, 0},
      {"redirect 123456789 a b c", kind::invalid, 0},
  };
  for (const auto& c : cases) {
    const relay_command command = relay_command::parse(c.line);
    EXPECT_EQ(command.what, c.what) << c.line;
    EXPECT_EQ(command.connection, c.connection) << c.line;
    // An error text is present exactly when the line is invalid, so a caller may test either one.
    EXPECT_EQ(command.error.empty(), c.what != kind::invalid) << c.line;
  }
  EXPECT_EQ(relay_command::parse("push 3 chat_live").name, "chat_live");
  // Four different numbers, so that a mix-up of the two ends, or of connection and channel, would
  // show.
  const relay_command pair = relay_command::parse("pair 1:2 3:4");
  EXPECT_EQ(pair.channel, 2);
  EXPECT_EQ(pair.peer_connection, 3);
  EXPECT_EQ(pair.peer_channel, 4);
  const relay_command side = relay_command::parse("drop 987654321 client");
  EXPECT_EQ(side.code, "987654321");
  EXPECT_EQ(side.role, session_role::client);
  EXPECT_EQ(relay_command::parse("pause 123456789 desk").role, session_role::desk);
  // The form stays the word from the line, and the number after it goes into bytes for random and
  // truncate alike; cut uses the same field for its count.
  const relay_command inject = relay_command::parse("inject 987654321 client truncate 12");
  EXPECT_EQ(inject.code, "987654321");
  EXPECT_EQ(inject.role, session_role::client);
  EXPECT_EQ(inject.form, "truncate");
  EXPECT_EQ(inject.bytes, 12u);
  EXPECT_EQ(relay_command::parse("inject 987654321 desk random 5").form, "random");
  EXPECT_EQ(relay_command::parse("cut 4 after 999999999 bytes").bytes, 999999999u);
  EXPECT_EQ(relay_command::parse("cut 4 after 0 bytes").bytes, 0u);
  EXPECT_TRUE(relay_command::parse("one-byte-frames 2 on").on);
  EXPECT_FALSE(relay_command::parse("one-byte-frames 2 off").on);
  // A fail's text is the rest of the line, blanks inside kept.
  const relay_command fail = relay_command::parse("fail 56 14  log  in first \r");
  // Blanks before the text and at the end of the line go, so "  log  in first \r" becomes "log  in
  // first". A fail without text is valid and leaves the value empty.
  EXPECT_EQ(fail.call, 56);
  EXPECT_EQ(fail.error_code, 14);
  EXPECT_EQ(fail.value, "log  in first");
  EXPECT_EQ(relay_command::parse("fail 56 16").value, "");
  EXPECT_EQ(relay_command::parse("hang 999999999").call, 999999999);
  const relay_command once = relay_command::parse("redirect 123456789 relay2.example:443");
  EXPECT_EQ(once.code, "123456789");
  // The target is kept as one piece in name; host and port are not split by the parser. A redirect
  // without a count holds for one time.
  EXPECT_EQ(once.name, "relay2.example:443");
  EXPECT_EQ(once.times, 1);
  EXPECT_EQ(relay_command::parse("redirect 123456789 relay2.example 4").times, 4);
}

// The plug-in list's and the downloads' lines: what each form reads into,
// and the lines refused.
TEST(RelayCommand, CatalogueAndPluginsLines) {
  using kind = download_knob::kind;
  const struct {
    std::string line;
    relay_command::kind what;
    // A value is the rest of the line and stays text: the size 99999999999 has eleven digits, more
    // than a command's number may have, and is still taken. set accepts an empty value, remove
    // accepts none at all, and add takes the entry's name alone.
    std::string form, name, key, value;
  } catalogue_cases[] = {
      {"catalogue set a.plugin size 99999999999", relay_command::kind::catalogue, "set", "a.plugin", "size", "99999999999"},
      {"catalogue set a.plugin signature  two  words \r", relay_command::kind::catalogue, "set", "a.plugin", "signature", "two  words"},
      {"catalogue set a.plugin size", relay_command::kind::catalogue, "set", "a.plugin", "size", ""},
      {"catalogue remove a.plugin signature", relay_command::kind::catalogue, "remove", "a.plugin", "signature", ""},
      {"catalogue add ghost", relay_command::kind::catalogue, "add", "ghost", "", ""},
      {"catalogue set a.plugin", relay_command::kind::invalid, "", "", "", ""},
      {"catalogue remove a.plugin signature now", relay_command::kind::invalid, "", "", "", ""},
      {"catalogue add", relay_command::kind::invalid, "", "", "", ""},
      {"catalogue drop a.plugin", relay_command::kind::invalid, "", "", "", ""},
  };
  for (const auto& c : catalogue_cases) {
    const relay_command command = relay_command::parse(c.line);
    EXPECT_EQ(command.what, c.what) << c.line;
    // The parser promises nothing about the other fields of a refused line, so they are not
    // compared.
    if (c.what == relay_command::kind::invalid) continue;
    EXPECT_EQ(command.form, c.form) << c.line;
    EXPECT_EQ(command.name, c.name) << c.line;
    EXPECT_EQ(command.key, c.key) << c.line;
    EXPECT_EQ(command.value, c.value) << c.line;
  }
  const struct {
    std::string line;
    bool valid;
    kind what;
    // A form that gives no count leaves bytes at 1 and at at 0, so a bare "overrun" means one
    // byte. The number goes to bytes for overrun, short and rate, and to at for break, stall and
    // flip. The ranges differ: flip takes 0 as the first position, but break starts at 1.
    unsigned long long bytes, at;
    std::string text;
  } plugins_cases[] = {
      {"plugins t plain", true, kind::plain, 1, 0, ""},
      {"plugins t overrun", true, kind::overrun, 1, 0, ""},
      {"plugins t overrun 5", true, kind::overrun, 5, 0, ""},
      {"plugins t short 100", true, kind::short_complete, 100, 0, ""},
      {"plugins t error no  such package", true, kind::error, 1, 0, "no  such package"},
      {"plugins t break 4096", true, kind::break_at, 1, 4096, ""},
      {"plugins t stall", true, kind::stall, 1, 0, ""},
      {"plugins t stall 5000", true, kind::stall, 1, 5000, ""},
      {"plugins t stale", true, kind::stale_after_cancel, 1, 0, ""},
      {"plugins t flip 0", true, kind::flip, 1, 0, ""},
      {"plugins t rate 4096", true, kind::rate, 4096, 0, ""},
      {"plugins t", false, kind::plain, 1, 0, ""},
      {"plugins t overrun 0", false, kind::plain, 1, 0, ""},
      {"plugins t break", false, kind::plain, 1, 0, ""},
      {"plugins t break 0", false, kind::plain, 1, 0, ""},
      {"plugins t flip", false, kind::plain, 1, 0, ""},
      {"plugins t rate 0", false, kind::plain, 1, 0, ""},
      {"plugins t rate 1000000000", false, kind::plain, 1, 0, ""},
      {"plugins t error", false, kind::plain, 1, 0, ""},
      {"plugins t stale 1", false, kind::plain, 1, 0, ""},
      {"plugins t slow", false, kind::plain, 1, 0, ""},
  };
  for (const auto& c : plugins_cases) {
    const relay_command command = relay_command::parse(c.line);
    EXPECT_EQ(command.what, c.valid ? relay_command::kind::plugins : relay_command::kind::invalid) << c.line;
    // For a refused row the remaining columns only fill the table.
    if (!c.valid) continue;
    EXPECT_EQ(command.name, "t") << c.line;
    EXPECT_EQ(command.knob.what, c.what) << c.line;
    EXPECT_EQ(command.knob.bytes, c.bytes) << c.line;
    EXPECT_EQ(command.knob.at, c.at) << c.line;
    EXPECT_EQ(command.knob.text, c.text) << c.line;
  }
}

TEST(RelayUsers, LinesAreUserColonPassword) {
  // Each line is split at its first colon, so "plain:a:b" has the password "a:b". The carriage
  // return of a CRLF ending is not part of the password, blank lines and lines starting with # are
  // skipped, and the last line needs no line end. That leaves op, plain, empty and last.
  const relay_users users =
      relay_users::parse("# who may log in\r\nop:pw\r\n\nplain:a:b\nempty:\n#x:y\nlast:end");
  EXPECT_EQ(users.size(), 4u);
  const struct {
    std::string user, password;
    // Both parts must match exactly, including case and blanks. An unknown user is refused even
    // with an empty password, so a missing name cannot pass for a user like "empty", whose
    // password really is empty.
    bool accepted;
  } logins[] = {
      {"op", "pw", true},        {"op", "pw\r", false},   {"op", "PW", false},
      {"plain", "a:b", true},    {"plain", "a", false},    {"empty", "", true},
      {"empty", " ", false},     {"last", "end", true},    {"#x", "y", false},
      {"nobody", "", false},     {"", "", false},
  };
  for (const auto& login : logins)
    EXPECT_EQ(users.accepts(login.user, login.password), login.accepted)
        << login.user << ":" << login.password;
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"op:pw\nno colon here", "users file line 2: no ':' after the user name"},
      {":secret", "users file line 1: no user name before ':'"},
      {"\n\nop:a\nop:b", "users file line 4: the user is named twice"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const std::string error = qor_test::failure_of([&] { relay_users::parse(c.text); });
    EXPECT_EQ(error, c.error);
  }
  // An empty text is a valid list of nobody, but a file that cannot be read is an error and not an
  // empty list.
  EXPECT_EQ(relay_users::parse("").size(), 0u);
  EXPECT_NE(qor_test::failure_of([] { relay_users::load("/nonexistent/relay-users"); })
                .find("cannot read the users file /nonexistent/relay-users"),
            std::string::npos);
}

// Some options take the next argument as their value and others stand alone, so the first call
// mixes both kinds to show that a value is not read as an option or the reverse.
TEST(ProgramOptions, CommandLinesParseOrAreRefused) {
  const program_options all =
      program_options::parse({"--listen", "127.0.0.1:9", "--state-dir", "/s", "--exit-on-stdin-eof",
                              "--idle-exit", "5", "--max-lifetime", "60", "--test-services"});
  EXPECT_EQ(all.port, 9);
  EXPECT_EQ(all.state_dir, "/s");
  EXPECT_TRUE(all.exit_on_stdin_eof);
  EXPECT_TRUE(all.test_services);
  EXPECT_FALSE(program_options::parse({}).test_services);
  const program_options knobs = program_options::parse(
      {"--mux-answer", "bad-connection-data", "--grid-name", "g", "--no-key-cs",
       "--connection-key", "key_a\\b=x=y", "--connection-key", "key_ss=", "--keys-on-plain-channel",
       "--plain-frame-on-tls-channel", "--qorrpc-answer", "split-length",
       "--plugins", "/p", "--plugins-answer", "stale-after-cancel", "--users", "/u"});
  EXPECT_EQ(knobs.mux_answer, mux_answer_kind::bad_connection_data);
  EXPECT_EQ(knobs.grid_name, "g");
  EXPECT_TRUE(knobs.no_key_cs);
  // --connection-key may be repeated, each adding one entry. It is split at the first equals sign,
  // so "key_a\b=x=y" has the value "x=y", and "key_ss=" is a key with an empty value.
  const std::map<std::string, std::string> keys = {{"key_a\\b", "x=y"}, {"key_ss", ""}};
  EXPECT_EQ(knobs.connection_keys, keys);
  EXPECT_TRUE(knobs.keys_on_plain_channel);
  EXPECT_TRUE(knobs.plain_frame_on_tls_channel);
  EXPECT_EQ(knobs.qorrpc, qorrpc_answer::split_length);
  EXPECT_EQ(knobs.plugins, "/p");
  EXPECT_EQ(knobs.plugins_kind, plugins_answer::stale_after_cancel);
  EXPECT_EQ(knobs.users, "/u");
  EXPECT_EQ(program_options::parse({}).users, "");
  EXPECT_EQ(program_options::parse({}).mux_answer, mux_answer_kind::accept);
  EXPECT_EQ(all.idle_exit_seconds, 5);
  EXPECT_EQ(all.max_lifetime_seconds, 60);
  EXPECT_EQ(program_options::parse({}).port, 0);
  // Refused are a missing or empty value, a number that is zero, negative or followed by other
  // characters, an unknown option, an answer word in the wrong case, a key without a name or an
  // equals sign, and a listen address other than loopback.
  const std::vector<std::string> refused[] = {
      {"--listen"},
      {"--listen", "0.0.0.0:1"},
      {"--idle-exit", "0"},
      {"--idle-exit", "1s"},
      {"--state-dir", ""},
      {"--verbose"},
      {"--max-lifetime", "-1"},
      {"--mux-answer", "loud"},
      {"--qorrpc-answer", "OK"},
      {"--plugins", ""},
      {"--plugins-answer", "slow"},
      {"--connection-key", "novalue"},
      {"--connection-key", "=v"},
      {"--grid-name"},
      {"--users"},
      {"--users", ""},
  };
  // The message reads the first argument, so a row must not be empty.
  for (const auto& arguments : refused)
    EXPECT_THROW(program_options::parse(arguments), vopa::exception) << arguments[0];
}

TEST(ProgramOptions, UpdateServiceFaultsAndUnsignedPrograms) {
  // Naming a programs folder switches no fault on: the numbers are 0, the texts empty and the
  // switches off.
  const upgrade_faults none = program_options::parse({"--programs", "/p"}).faults;
  EXPECT_EQ(none.translations_size_error, 0);
  EXPECT_EQ(none.translations_channel_error, "");
  EXPECT_FALSE(none.translations_silent);
  EXPECT_EQ(none.plugins_overrun, 0u);
  EXPECT_FALSE(none.plugins_error_after_all);
  EXPECT_EQ(none.plugins_first_file_name, "");
  EXPECT_FALSE(program_options::parse({}).unsigned_programs);

  // Each row pairs a command line with the one condition it must bring about. The size fault is
  // signed, so -3 has to be taken as the value although it starts with a dash like an option. The
  // file name is kept as given, "../" included.
  const struct {
    std::vector<std::string> arguments;
    std::function<bool(const program_options&)> holds;
  } taken[] = {
      {{"--fault-translations-size", "7"}, [](auto& o) { return o.faults.translations_size_error == 7; }},
      {{"--fault-translations-size", "-3"}, [](auto& o) { return o.faults.translations_size_error == -3; }},
      {{"--fault-translations-channel-error", "gone away"},
       [](auto& o) { return o.faults.translations_channel_error == "gone away"; }},
      {{"--fault-translations-silent"}, [](auto& o) { return o.faults.translations_silent; }},
      {{"--fault-plugins-overrun", "5"}, [](auto& o) { return o.faults.plugins_overrun == 5u; }},
      {{"--fault-plugins-error-after-all"}, [](auto& o) { return o.faults.plugins_error_after_all; }},
      {{"--fault-plugins-file-name", "../x/a.so"},
       [](auto& o) { return o.faults.plugins_first_file_name == "../x/a.so"; }},
      {{"--unsigned-programs"}, [](auto& o) { return o.unsigned_programs; }},
      // The signing key is the state folder's, never the command line's.
      {{"--programs", "/p", "--state-dir", "/s"}, [](auto& o) { return o.faults.signing_key_pem.empty(); }},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.arguments[0]);
    EXPECT_TRUE(c.holds(program_options::parse(c.arguments)));
  }

  // A missing value and an empty one have different messages: "needs a value" when the arguments
  // end, "needs a text" for an empty string. A number may have a single minus but no plus, and
  // needs digits. The last row shows that option names are matched whole, not by their beginning.
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } refused[] = {
      {{"--fault-translations-size"}, "--fault-translations-size needs a value"},
      {{"--fault-translations-size", "+2"}, "--fault-translations-size takes a number of bytes, negative for fewer"},
      {{"--fault-translations-size", "-"}, "--fault-translations-size takes a number of bytes, negative for fewer"},
      {{"--fault-translations-size", "--2"}, "--fault-translations-size takes a number of bytes, negative for fewer"},
      {{"--fault-plugins-overrun", "0"}, "--fault-plugins-overrun takes a number of bytes from 1"},
      {{"--fault-plugins-overrun", "-1"}, "--fault-plugins-overrun takes a number of bytes from 1"},
      {{"--fault-translations-channel-error", ""}, "--fault-translations-channel-error needs a text"},
      {{"--fault-plugins-file-name", ""}, "--fault-plugins-file-name needs a text"},
      {{"--fault-plugins-file-name"}, "--fault-plugins-file-name needs a value"},
      {{"--fault-plugins-overrun-by", "1"}, "unknown argument: --fault-plugins-overrun-by"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments[0]);
    EXPECT_EQ(qor_test::failure_of([&] { program_options::parse(c.arguments); }), c.error);
  }
}

TEST(RelayEvent, LinesAreJsonWithEscapedText) {
  const relay_event event{"request", 3, {{"path", "/a\"b\\c\n\x01"}}};
  EXPECT_EQ(event.json(), R"({"event":"request","conn":3,"path":"/a\"b\\c\n\u0001"})");
  // field gives the text as stored, before escaping. A field that is absent reads as empty, so a
  // caller cannot tell it from one that is present but empty.
  EXPECT_EQ(event.field("path"), "/a\"b\\c\n\x01");
  EXPECT_EQ(event.field("method"), "");
}

}  // namespace
}  // namespace standin
