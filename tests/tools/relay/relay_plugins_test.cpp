// The relay's "PLUGINS" downloads from a folder, the reply knobs a client's
// downloader is tested with (for all tickets and per ticket), and what the
// relay tells of each download.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tests/tools/relay/manual_timer.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tests/tools/relay/standin_process.h"
#include "tests/tools/relay/session_test_peer.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/plugin_catalogue.h"
#include "tools/relay/plugins_service.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using relay_test::mux_test_client;

// 1048581 bytes are 64 pieces of 16 KiB and 5 bytes over, so every full download ends in a short
// piece.
constexpr std::size_t file_size = 1024 * 1024 + 5;

std::string file_bytes() {
  std::string bytes(file_size, '\0');
  // The product alone would repeat every 256 bytes. The shifted term changes every 512, so
  // neighbouring 16 KiB pieces differ and a swapped or repeated piece shows: byte 0 is 0, byte 512
  // is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  return bytes;
}

// Fields are pushed in the reverse of the order they are read: "open" goes in last and is popped
// first, then the channel, the service name and the flag.
std::string open_plugins(long long channel = 2) {
  std::string message;
  vopa::vopa_packet<bool>::push(message, false);
  vopa::vopa_packet<std::string>::push(message, std::string("PLUGINS"));
  vopa::vopa_packet<long long>::push(message, channel);
  vopa::vopa_packet<std::string>::push(message, std::string("open"));
  return message;
}

// Read back as the command, the ticket, then the offset, which counts bytes from the start of the
// file.
std::string download(const std::string& ticket, unsigned long long offset) {
  std::string message;
  vopa::vopa_packet<unsigned long long>::push(message, offset);
  vopa::vopa_packet<std::string>::push(message, ticket);
  vopa::vopa_packet<std::string>::push(message, std::string("download"));
  return message;
}

std::string cancel(const std::string& ticket) {
  std::string message;
  vopa::vopa_packet<std::string>::push(message, ticket);
  vopa::vopa_packet<std::string>::push(message, std::string("cancel"));
  return message;
}

// What the relay answered, until "complete", "error", a channel-0 message
// or the limit of pieces.
struct transfer {
  std::string data;
  // One receive adds at most one end. It stays empty when the limit of pieces was reached or no
  // further frame came.
  std::vector<std::string> ends;  // "complete", "error: text", "channel-closed"
  // Kept apart from data, since the joined bytes no longer show how they were cut.
  std::size_t largest_piece = 0;
};

// Collects the pieces of one download and stops at whatever ends it. Only "pkt" frames let the
// loop go on, so max_pieces counts pieces; a full file needs 65, far below the default. A small
// limit lets a test stop reading in the middle, and the next call goes on from there.
transfer receive(mux_test_client& client, const std::string& ticket, std::size_t max_pieces = 1000,
                 std::uint64_t channel = 2) {
  transfer got;
  for (std::size_t n = 0; n < max_pieces; ++n) {
    std::optional<mux_test_client::received_frame> frame = client.next();
    if (!frame) break;
    std::string command;
    // The command is on top of the payload on every channel, so it can be popped before the
    // channel is looked at.
    vopa::vopa_packet<std::string>::pop(frame->payload, command);
    // A message on channel 0 is about the channel itself, such as "channel-closed". It ends the
    // transfer before a ticket is popped.
    if (frame->channel == 0) {
      got.ends.push_back(command);
      break;
    }
    // Expectations, not assertions: gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(frame->channel, channel);
    std::string named;
    vopa::vopa_packet<std::string>::pop(frame->payload, named);
    EXPECT_EQ(named, ticket);
    if (command == "pkt") {
      std::string data;
      vopa::vopa_packet<std::string>::pop(frame->payload, data);
      got.largest_piece = std::max(got.largest_piece, data.size());
      got.data += data;
      continue;
    }
    std::string text;
    // Only an error carries a text after the ticket; "complete" is recorded as the bare command.
    if (command == "error") vopa::vopa_packet<std::string>::pop(frame->payload, text);
    got.ends.push_back(text.empty() ? command : command + ": " + text);
    break;
  }
  return got;
}

// The relay in process with "PLUGINS" on a folder holding "pkg.bin" and
// the package "pkg.plugin" (the same bytes behind a header), the rates on a
// held timer.
class plugins_relay {
 public:
  // options() runs while relay is being initialised, and by then the folder, the catalogue, the
  // timer, the downloads and the events it draws on are already built.
  explicit plugins_relay(plugins_answer answer = plugins_answer::plain)
      : downloads(catalogue, answer, &timer), relay(options()) {}

  relay_standin_options options() {
    // The files are written before the relay exists, so no client can ask for one too early.
    qor_test::write_file(folder.file("pkg.bin"), file_bytes());
    qor_test::write_file(folder.file("pkg.plugin"), package());
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    mux_settings mux;
    // The service has to be added before mux is assigned to the options below.
    downloads.add_to(mux.services);
    made.mux = mux;
    return made;
  }
  // The header line is 9 bytes and the NUL one more, and the first 10 file bytes are dropped for
  // them. The package is therefore exactly file_size long, and from byte 10 on it equals pkg.bin.
  static std::string package() { return std::string("name=pkg\n", 9) + '\0' + file_bytes().substr(10); }
  // A failed assertion here returns only from this helper; the calling test goes on.
  void open(mux_test_client& client) {
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the reply open.
    ASSERT_EQ(client.request().rfind("HTTP/1.0 200 OK", 0), 0u);
    ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
    client.send_secure(0, open_plugins());
  }
  // The first event of that name whose ticket is that one.
  std::optional<relay_event> wait_event(const std::string& name, const std::string& ticket) {
    return events.wait_for([&](const relay_event& e) { return e.name == name && e.field("ticket") == ticket; },
                           10000ms);
  }

  // Members are built in this order and destroyed in reverse, so the relay must stay last: it uses
  // all the others. The catalogue is built while the folder is still empty, and the tests depend
  // on its lookups finding files written afterwards.
  qor_test::temp_folder folder;
  plugin_catalogue catalogue{folder.path()};
  relay_test::manual_timer timer;
  plugin_downloads downloads;
  event_queue events;
  relay_standin relay;
};

TEST(PluginsService, DownloadsArriveByteExactInPieces) {
  plugins_relay relay;
  mux_test_client client(relay.relay.port());
  relay.open(client);
  const std::string file = file_bytes();
  const std::string package = plugins_relay::package();
  const std::string ticket = plugin_catalogue::ticket_of("pkg.plugin");
  // A link is never followed, wherever it points.
  ASSERT_EQ(::symlink(relay.folder.file("pkg.bin").c_str(), relay.folder.file("link.bin").c_str()), 0);
  // A package goes by its ticket, another plain file by its name, and the ticket worked out for
  // pkg.bin names nothing. The offset may equal the file size: 1048581 gives "complete" with no
  // piece, 1048582 is an error.
  const struct {
    std::string ticket;
    unsigned long long offset;
    std::string data;
    std::string end;
  } cases[] = {
      {ticket, 0, package, "complete"},
      {ticket, 4096, package.substr(4096), "complete"},
      {"pkg.bin", 0, file, "complete"},
      {"pkg.bin", 1000, file.substr(1000), "complete"},
      {"pkg.bin", file_size, "", "complete"},
      {"pkg.bin", file_size + 1, "", "error: offset past the end"},
      {"nope", 0, "", "error: unknown ticket"},
      {"../pkg.bin", 0, "", "error: unknown ticket"},
      {".hidden", 0, "", "error: unknown ticket"},
      {"link.bin", 0, "", "error: unknown ticket"},
      {plugin_catalogue::ticket_of("pkg.bin"), 0, "", "error: unknown ticket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticket + " from " + std::to_string(c.offset));
    // The cancel has nothing to stop and gets no answer, so the first frame receive sees belongs
    // to the download. All cases share one channel, which stays usable after an error.
    client.send_plain(2, cancel(c.ticket));
    client.send_plain(2, download(c.ticket, c.offset));
    const transfer got = receive(client, c.ticket);
    // A plain comparison keeps a mebibyte of bytes out of the failure message; the length is
    // enough to start from.
    EXPECT_TRUE(got.data == c.data) << got.data.size();
    EXPECT_LE(got.largest_piece, 16u * 1024);
    EXPECT_EQ(got.ends, std::vector<std::string>{c.end});
  }
  // What the relay tells of a resumed download: its ticket and offset, the
  // bytes it sends, the end; never the file's bytes.
  std::vector<std::string> told;
  for (const relay_event& e : relay.events.events())
    if (e.field("ticket") == ticket) told.push_back(e.json());
  // The event name is left open here, so each line below can go on with "-cancel", with
  // "-complete" or with the closing quote.
  const std::string prefix = "{\"event\":\"download";
  // The "size" of a download is what is left from its offset, not the file's size: from 4096 it is
  // 1048581 - 4096 = 1044485, and the "bytes" at the end agree.
  EXPECT_EQ(told, (std::vector<std::string>{
                      prefix + "-cancel\",\"conn\":1,\"ticket\":\"" + ticket + "\"}",
                      prefix + "\",\"conn\":1,\"ticket\":\"" + ticket + "\",\"offset\":\"0\",\"size\":\"" +
                          std::to_string(package.size()) + "\"}",
                      prefix + "-complete\",\"conn\":1,\"ticket\":\"" + ticket + "\",\"bytes\":\"" +
                          std::to_string(package.size()) + "\"}",
                      prefix + "-cancel\",\"conn\":1,\"ticket\":\"" + ticket + "\"}",
                      prefix + "\",\"conn\":1,\"ticket\":\"" + ticket + "\",\"offset\":\"4096\",\"size\":\"" +
                          std::to_string(package.size() - 4096) + "\"}",
                      prefix + "-complete\",\"conn\":1,\"ticket\":\"" + ticket + "\",\"bytes\":\"" +
                          std::to_string(package.size() - 4096) + "\"}",
                  }));
  EXPECT_TRUE(relay.wait_event("download-error", "nope"));
  EXPECT_EQ(relay.wait_event("download-error", "nope")->field("text"), "unknown ticket");
}

TEST(PluginsService, ReplyKnobsBreakTheRulesTheyName) {
  const std::string file = file_bytes();
  const struct {
    plugins_answer answer;
    std::size_t bytes;
    std::string end;  // empty: none
  } cases[] = {
      {plugins_answer::overrun, file_size + 1, "complete"},
      {plugins_answer::short_complete, file_size - 1, "complete"},
      {plugins_answer::broken, 16 * 1024, "channel-closed"},
      {plugins_answer::stall, 16 * 1024, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end + " after " + std::to_string(c.bytes));
    // The answer is fixed when the relay is built, so each case needs a relay of its own.
    plugins_relay relay(c.answer);
    mux_test_client client(relay.relay.port());
    relay.open(client);
    client.send_plain(2, download("pkg.bin", 0));
    // A stalled download sends no end, so receive is told to return after its single piece instead
    // of waiting for one.
    const transfer got = receive(client, "pkg.bin", c.end.empty() ? 1 : 1000);
    EXPECT_EQ(got.data.size(), c.bytes);
    // The comparison stops at the end of the file: the overrun's extra byte is counted above but
    // has nothing to be compared with.
    EXPECT_TRUE(got.data.compare(0, std::min(c.bytes, file_size), file, 0, std::min(c.bytes, file_size)) == 0);
    EXPECT_EQ(got.ends, c.end.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.end});
    if (c.end.empty()) {
      // Dropping connection 1, the relay's only one, lets the client read to the end. Finding
      // nothing there shows that the stall sent no more after its first piece.
      ASSERT_TRUE(relay.relay.drop(1));
      EXPECT_EQ(client.read_to_end(), "");
    }
  }
}

// Each knob of one ticket, on a relay whose answer for the others is an
// overrun: the knob's ticket breaks only its own rule, the other file keeps
// the relay's answer.
TEST(PluginsService, KnobsOfOneTicket) {
  const std::string file = plugins_relay::package();
  const std::size_t size = file.size();
  std::string flipped = file;
  // Byte 7 lies in the header line, the "g" of "name=pkg", and all its bits are turned: 0x67
  // becomes 0x98.
  flipped[7] = static_cast<char>(flipped[7] ^ 0xff);
  using kind = download_knob::kind;
  const struct {
    const char* name;
    // The parts are the kind, an amount, a position and a text. With the amount left out,
    // short_complete drops 1 byte; with the position left out, a stall comes after the first full
    // piece of 16384 bytes.
    download_knob knob;
    // A knob's position counts from the start of the file, not from this offset. A break at 4096
    // asked for from 1000 sends 3096 bytes; resumed at 4096 it no longer applies, and a flip at 7
    // leaves a download from 8 untouched.
    unsigned long long offset;
    std::string data;
    std::string end;  // empty: none
  } cases[] = {
      {"plain", {}, 0, file, "complete"},
      {"overrun by 3", {kind::overrun, 3}, 0, file + "+++", "complete"},
      {"short by 1", {kind::short_complete}, 0, file.substr(0, size - 1), "complete"},
      {"short by 100", {kind::short_complete, 100}, 100, file.substr(100, size - 200), "complete"},
      {"error", {kind::error, 1, 0, "no such package"}, 0, "", "error: no such package"},
      {"break at 4096", {kind::break_at, 1, 4096}, 0, file.substr(0, 4096), "channel-closed"},
      {"break at 4096 from 1000", {kind::break_at, 1, 4096}, 1000, file.substr(1000, 3096), "channel-closed"},
      {"break at 4096, resumed there", {kind::break_at, 1, 4096}, 4096, file.substr(4096), "complete"},
      {"stall", {kind::stall}, 0, file.substr(0, 16384), ""},
      {"stall at 5000", {kind::stall, 1, 5000}, 0, file.substr(0, 5000), ""},
      {"flip at 7", {kind::flip, 1, 7}, 0, flipped, "complete"},
      {"flip at 7 from 8", {kind::flip, 1, 7}, 8, file.substr(8), "complete"},
  };
  const std::string ticket = plugin_catalogue::ticket_of("pkg.plugin");
  // One relay serves all cases, so each set_knob also has to replace the knob of the case before
  // it.
  plugins_relay relay(plugins_answer::overrun);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(relay.downloads.set_knob(ticket, c.knob));
    // A new connection for each case, since the one before may have been left with a closed
    // channel or a stalled download.
    mux_test_client client(relay.relay.port());
    relay.open(client);
    client.send_plain(2, download(ticket, c.offset));
    const transfer got = receive(client, ticket, c.end.empty() ? 1 : 1000);
    EXPECT_TRUE(got.data == c.data) << got.data.size() << " bytes, not " << c.data.size();
    EXPECT_EQ(got.ends, c.end.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.end});
    // The event names the position in the file, so it reads 4096 for the download from 1000 too.
    if (c.end == "channel-closed")
      EXPECT_EQ(relay.wait_event("download-break", ticket)->field("at"), "4096");
    // The other file is asked for only where the channel is still open and its download has ended.
    if (c.end.empty() || c.end == "channel-closed") continue;
    client.send_plain(2, download("pkg.bin", 0));
    // The relay-wide overrun still holds for this file: one byte more than its size, 1048582.
    EXPECT_EQ(receive(client, "pkg.bin").data.size(), file_size + 1);
  }
}

TEST(PluginsService, KnobsGoByTicketThenByFileName) {
  plugins_relay relay(plugins_answer::overrun);
  const std::string ticket = plugin_catalogue::ticket_of("pkg.plugin");
  // The knob is set under the file name but the download below asks by ticket, so the relay must
  // fall back from the ticket to the name.
  ASSERT_TRUE(relay.downloads.set_knob("pkg.plugin", {download_knob::kind::error, 1, 0, "by name"}));
  mux_test_client client(relay.relay.port());
  relay.open(client);
  client.send_plain(2, download(ticket, 0));
  EXPECT_EQ(receive(client, ticket).ends, std::vector<std::string>{"error: by name"});
  // An empty knob is still a knob: set for the ticket it hides the one set by name, and the
  // download is plain instead of taking the relay's overrun.
  ASSERT_TRUE(relay.downloads.set_knob(ticket, {}));
  client.send_plain(2, download(ticket, 0));
  EXPECT_TRUE(receive(client, ticket).data == plugins_relay::package());
  // No rate without bytes, and none on a relay without a timer.
  EXPECT_FALSE(relay.downloads.set_knob(ticket, {download_knob::kind::rate, 0}));
  // Built without a timer, so nothing could send the later shares.
  plugin_downloads timeless(relay.catalogue);
  EXPECT_FALSE(timeless.set_knob(ticket, {download_knob::kind::rate, 100}));
}

// A rate sends its share at once and a share more each tick, so a test
// can cut the connection in the middle; a cancel stops it.
TEST(PluginsService, RateSendsAShareATick) {
  plugins_relay relay;
  const std::string file = plugins_relay::package();
  const std::string ticket = plugin_catalogue::ticket_of("pkg.plugin");
  // The file goes out in three shares: 400000, 400000 and the remaining 248581 bytes.
  ASSERT_TRUE(relay.downloads.set_knob(ticket, {download_knob::kind::rate, 400000}));
  mux_test_client client(relay.relay.port());
  relay.open(client);
  client.send_plain(2, download(ticket, 0));
  // 400000 bytes go in 25 pieces, and nothing more comes before the tick.
  EXPECT_TRUE(receive(client, ticket, 25).data == file.substr(0, 400000));
  ASSERT_TRUE(relay.wait_event("download", ticket));
  // One delay is pending for the whole download, however many pieces the share took.
  EXPECT_EQ(relay.timer.delays(), std::vector<std::chrono::milliseconds>{100ms});
  // The timer is held, so the next share goes out only when the test runs it; no real time passes.
  relay.timer.run_all();
  EXPECT_TRUE(receive(client, ticket, 25).data == file.substr(400000, 400000));
  // Two runs cover the last 248581 bytes and the end of the download.
  relay.timer.run_all();
  relay.timer.run_all();
  const transfer rest = receive(client, ticket);
  EXPECT_TRUE(rest.data == file.substr(800000)) << rest.data.size();
  EXPECT_EQ(rest.ends, std::vector<std::string>{"complete"});
  // The total covers all shares, not just the last one.
  EXPECT_EQ(relay.wait_event("download-complete", ticket)->field("bytes"), std::to_string(file.size()));
  // A finished download leaves no tick behind.
  EXPECT_EQ(relay.timer.delays(), std::vector<std::chrono::milliseconds>{});

  client.send_plain(2, download(ticket, 0));
  // Reads exactly the first share, so the cancel below arrives with most of the file still unsent.
  EXPECT_EQ(receive(client, ticket, 25).data.size(), 400000u);
  client.send_plain(2, cancel(ticket));
  // The timer may run only once the relay has taken the cancel. Otherwise the tick could come
  // first and send another share, which would be read as the answer to the next request.
  ASSERT_TRUE(relay.wait_event("download-cancel", ticket));
  relay.timer.run_all();
  client.send_plain(2, download("nope", 0));
  // The first frame after the cancel is the answer to the next request.
  EXPECT_EQ(receive(client, "nope").ends, std::vector<std::string>{"error: unknown ticket"});
  EXPECT_EQ(relay.timer.delays(), std::vector<std::chrono::milliseconds>{});
}

// Two cancels, then a request: only the request is answered, unless the
// knob answers each cancel with a stale piece.
TEST(PluginsService, CancelIsTakenAgainAndAgain) {
  for (const bool per_ticket : {false, true}) {
    for (const bool stale : {false, true}) {
      SCOPED_TRACE(std::string(stale ? "stale pkt after cancel" : "plain") + (per_ticket ? ", per ticket" : ""));
      // The stale answer is set either for the whole relay here or for the one file below, never
      // both, so each way is tested alone.
      plugins_relay relay(stale && !per_ticket ? plugins_answer::stale_after_cancel : plugins_answer::plain);
      if (stale && per_ticket)
        ASSERT_TRUE(relay.downloads.set_knob("pkg.bin", {download_knob::kind::stale_after_cancel}));
      mux_test_client client(relay.relay.port());
      relay.open(client);
      client.send_plain(2, cancel("pkg.bin"));
      client.send_plain(2, cancel("pkg.bin"));
      // An unknown ticket gets one short answer, which marks the place in the stream: any reply to
      // the cancels has to come before it.
      client.send_plain(2, download("nope", 0));
      if (stale) {
        // One stale piece for each of the two cancels. The limit of 1 makes each call take just
        // its own.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(receive(client, "pkg.bin", 1).data, "stale");
      }
      EXPECT_EQ(receive(client, "nope").ends, std::vector<std::string>{"error: unknown ticket"});
    }
  }
}

// The program with a plug-in folder: call 29 lists the package, a stdin
// line overrides a field, another breaks the ticket's downloads at 4096, and
// the resumed download is told with its offset.
TEST(PluginsProgram, ListsOverridesBreaksAndSeesTheResume) {
  qor_test::temp_folder folder;
  const std::string file = plugins_relay::package();
  qor_test::write_file(folder.file("pkg.plugin"), file);
  relay_test::standin_process relay(QOR_RELAY_PROGRAM, {"--plugins", folder.path()});
  const std::string ticket = plugin_catalogue::ticket_of("pkg.plugin");
  // The two spaces are deliberate: the rest of the line is the value as it stands, and the reply
  // below must hold them both.
  ASSERT_TRUE(relay.command_read("catalogue set pkg.plugin signature not  base64"));
  // The knob is set by file name, while the downloads below ask by ticket.
  ASSERT_TRUE(relay.command_read("plugins pkg.plugin break 4096"));
  // The line itself is read without trouble; the missing entry is told as an error event, and the
  // relay goes on.
  ASSERT_TRUE(relay.command_read("catalogue set nothing.plugin name x"));
  EXPECT_TRUE(relay.wait_for([](const relay_test::standin_process::event& e) {
    return e.name == "error" && e.field("message") == "no catalogue entry nothing.plugin";
  }));

  relay_test::session_peer peer(relay.port(), qor_test::relay_test_credentials().ca_certificate);
  namespace wire = relay_test::wire;
  // One entry, so the map is followed by the count 1 and the status 3. The package has no
  // signature of its own, so the override adds the field.
  EXPECT_EQ(peer.call(wire::call(29)),
            wire::map({{"download_ticket", ticket}, {"name", "pkg"}, {"signature", "not  base64"},
                       {"size", std::to_string(file.size())}}) +
                wire::number(1) + wire::number(3));

  peer.open("PLUGINS", 4, false);
  peer.send(4, download(ticket, 0));
  transfer got = receive(peer.client(), ticket, 1000, 4);
  EXPECT_TRUE(got.data == file.substr(0, 4096)) << got.data.size();
  EXPECT_EQ(got.ends, std::vector<std::string>{"channel-closed"});
  // The break closed channel 4, so the resume opens another on the same connection. The knob is
  // still set, but a download that starts at 4096 is past it and runs to the end.
  peer.open("PLUGINS", 6, false);
  peer.send(6, download(ticket, 4096));
  got = receive(peer.client(), ticket, 1000, 6);
  EXPECT_TRUE(got.data == file.substr(4096)) << got.data.size();
  EXPECT_EQ(got.ends, std::vector<std::string>{"complete"});
  // Both downloads carry the same ticket, so the offset is what tells their events apart.
  const auto download_from = [&](const std::string& offset) {
    return relay.wait_for([&](const relay_test::standin_process::event& e) {
      return e.name == "download" && e.field("ticket") == ticket && e.field("offset") == offset;
    });
  };
  ASSERT_TRUE(download_from("0"));
  // The size told is what this download will send: with the break at 4096 it is 4096, not the
  // file's 1048581.
  EXPECT_EQ(download_from("0")->field("size"), "4096");
  ASSERT_TRUE(download_from("4096"));
  // The resume is told with the rest, 1044485 bytes, so the two sizes add up to the whole file.
  EXPECT_EQ(download_from("4096")->field("size"), std::to_string(file.size() - 4096));
}

}  // namespace
}  // namespace standin
