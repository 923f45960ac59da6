/*
 * Drives vopa::SRDownloader between a sink that records its calls and an in-memory transport.
 * Calls such as download() and cancel() leave requests in the transport, which request() turns
 * back into text, while replies built by pkt(), error() and complete() are delivered through the
 * transport and end up as lines in the sink. A table holds scripts, each run on freshly joined
 * objects; separate tests cover the wire bytes and the calls that throw.
 */
#include "vopa-conn-qortesna/sr_downloader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "relay/memory_transport.h"
#include "support/hex_text.h"
#include "vopa-conn-qortesna/download_messages.h"

namespace {

using qor_test::bytes;
using qor_test::hex;
using vopa_test::memory_transport;
using lines = std::vector<std::string>;

// Writes down each call as one line.
struct recording_download_sink : vopa::SRDownloaderSink {
  lines events;

  void download_packet(std::string ticket, const vopa::netbuf& data) override {
    events.push_back("packet " + ticket + " " + data.to_string());
  }
  void download_error(std::string ticket, std::string text) override {
    events.push_back("error " + ticket + " " + text);
  }
  void download_cancelled(std::string ticket) override { events.push_back("cancelled " + ticket); }
  void download_complete(std::string ticket) override { events.push_back("complete " + ticket); }
};

// The server's replies, built as the relay writes them.
std::string pkt(const std::string& ticket, const std::string& data) {
  // Fields are read from the end of the buffer, so they are pushed in reverse: the command goes in
  // last and is popped first, then the ticket.
  vopa::netbuf m;
  vopa::vopa_packet<vopa::netbuf>::push(m, vopa::netbuf::from_string(data));
  vopa::vopa_packet<std::string>::push(m, ticket);
  vopa::vopa_packet<std::string>::push(m, "pkt");
  return m.to_string();
}
std::string error(const std::string& ticket, const std::string& text) {
  vopa::netbuf m;
  vopa::vopa_packet<std::string>::push(m, text);
  vopa::vopa_packet<std::string>::push(m, ticket);
  vopa::vopa_packet<std::string>::push(m, "error");
  return m.to_string();
}
std::string complete(const std::string& ticket) {
  vopa::netbuf m;
  vopa::vopa_packet<std::string>::push(m, ticket);
  vopa::vopa_packet<std::string>::push(m, "complete");
  return m.to_string();
}

// A request as one line, read as the relay reads it.
std::string request(const std::string& wire) {
  // Only a download carries an offset, so any other command stops after the ticket: a cancel gives
  // "cancel a", a download from byte 3 gives "download a 3".
  vopa::netbuf m = vopa::netbuf::from_string(wire);
  std::string command, ticket;
  vopa::vopa_packet<std::string>::pop(m, command);
  vopa::vopa_packet<std::string>::pop(m, ticket);
  if (command != "download") return command + " " + ticket;
  unsigned long long offset = 0;
  vopa::vopa_packet<unsigned long long>::pop(m, offset);
  return command + " " + ticket + " " + std::to_string(offset);
}

class SRDownloaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Replies delivered to lower go up to the downloader; init() gives the downloader its two ways
    // out, events to sink and requests to lower.
    lower->set_sink(downloader);
    downloader->init(sink, lower);
  }
  void TearDown() override { lower->end(); }

  lines requests() {
    lines out;
    for (const std::string& wire : lower->sent()) out.push_back(request(wire));
    return out;
  }

  vopa::object<recording_download_sink> sink{new recording_download_sink};
  vopa::object<vopa::SRDownloader> downloader{new vopa::SRDownloader};
  vopa::object<memory_transport> lower{new memory_transport};
};

TEST_F(SRDownloaderTest, RequestsOnTheWire) {
  EXPECT_EQ(vopa::downloadMessages::proto(), "PLUGINS");
  // Read from the end: 01 says the length takes one byte, 06 is the length of "cancel", and its
  // letters stand before that. The ticket "t" comes next in the same form, 74 01 01.
  EXPECT_EQ(hex(vopa::downloadMessages::cancel("t").to_string()),
            "74 01 01 63 61 6e 63 65 6c 06 01");
  // The offset 300 is 0x012c, stored low byte first as 2c 01 and followed by 02, the number of
  // bytes it takes.
  EXPECT_EQ(hex(vopa::downloadMessages::download("t", 300).to_string()),
            "2c 01 02 74 01 01 64 6f 77 6e 6c 6f 61 64 08 01");
}

// Scripts of calls and server replies, with what the sink hears and which
// requests go out.
TEST_F(SRDownloaderTest, ReplyScripts) {
  using step = std::function<void(vopa::SRDownloader&, memory_transport&)>;
  // The steps run after this lambda has returned, so they must capture ticket, size and offset by
  // value.
  auto download = [](std::string t, unsigned long long size, unsigned long long offset) -> step {
    return [=](vopa::SRDownloader& d, memory_transport&) { d.download(t, size, offset); };
  };
  auto cancel = [](std::string t) -> step {
    return [=](vopa::SRDownloader& d, memory_transport&) { d.cancel(t); };
  };
  auto reply = [](std::string wire) -> step {
    return [=](vopa::SRDownloader&, memory_transport& server) { server.deliver(wire); };
  };
  // Called on the downloader directly, not through the transport. Pending tickets are then
  // reported in ticket order, a before b, though b was requested first.
  const step broken = [](vopa::SRDownloader& d, memory_transport&) { d.broken(); };
  struct row {
    const char* name;
    std::vector<step> script;
    lines events;
    lines requests;
  };
  // Each download first sends a cancel for its ticket, so its requests come in pairs. The bytes
  // still due start at size minus offset: in "overrun" 3 less "ab" leaves 1, so "cd" is reported
  // as an error instead of data and a cancel goes out. The ticket is then forgotten, and "e" draws
  // one more cancel, as a pkt for an unknown ticket does. A complete with bytes still due is an
  // error too, but sends no cancel.
  const std::vector<row> rows{
      {"whole file",
       {download("a", 5, 0), reply(pkt("a", "abc")), reply(pkt("a", "de")), reply(complete("a"))},
       {"packet a abc", "packet a de", "complete a"},
       {"cancel a", "download a 0"}},
      {"rest of a file",
       {download("a", 5, 3), reply(pkt("a", "de")), reply(complete("a"))},
       {"packet a de", "complete a"},
       {"cancel a", "download a 3"}},
      {"zero remaining, complete",
       {download("a", 100, 100), reply(complete("a"))},
       {"complete a"},
       {"cancel a", "download a 100"}},
      {"zero remaining, pkt",
       {download("a", 100, 100), reply(pkt("a", "x")), reply(complete("a"))},
       {"error a Incorrect file size"},
       {"cancel a", "download a 100", "cancel a"}},
      {"overrun",
       {download("a", 3, 0), reply(pkt("a", "ab")), reply(pkt("a", "cd")), reply(pkt("a", "e"))},
       {"packet a ab", "error a Incorrect file size"},
       {"cancel a", "download a 0", "cancel a", "cancel a"}},
      {"short complete",
       {download("a", 3, 0), reply(pkt("a", "ab")), reply(complete("a"))},
       {"packet a ab", "error a Incorrect file size"},
       {"cancel a", "download a 0"}},
      {"unknown ticket",
       {reply(pkt("z", "x")), reply(error("z", "gone")), reply(complete("z"))},
       {},
       {"cancel z"}},
      {"server error, then a late complete",
       {download("a", 2, 0), reply(error("a", "no such file")), reply(complete("a"))},
       {"error a no such file"},
       {"cancel a", "download a 0"}},
      {"stale pkt after cancel",
       {download("a", 4, 0), reply(pkt("a", "ab")), cancel("a"), reply(pkt("a", "cd")),
        reply(complete("a"))},
       {"packet a ab", "cancelled a"},
       {"cancel a", "download a 0", "cancel a", "cancel a"}},
      {"cancel of a ticket not pending", {cancel("a")}, {}, {"cancel a"}},
      {"download again while pending",
       {download("a", 4, 0), reply(pkt("a", "ab")), download("a", 4, 2), reply(pkt("a", "cd")),
        reply(complete("a"))},
       {"packet a ab", "cancelled a", "packet a cd", "complete a"},
       {"cancel a", "download a 0", "cancel a", "download a 2"}},
      {"interleaved tickets",
       {download("b", 1, 0), download("a", 2, 0), reply(pkt("a", "x")), reply(pkt("b", "y")),
        reply(complete("b")), reply(pkt("a", "z")), reply(complete("a"))},
       {"packet a x", "packet b y", "complete b", "packet a z", "complete a"},
       {"cancel b", "download b 0", "cancel a", "download a 0"}},
      {"connection broken",
       {download("b", 1, 0), download("a", 2, 0), reply(pkt("b", "y")), broken,
        reply(complete("a")), reply(complete("b"))},
       {"packet b y", "error a Connection broken", "error b Connection broken"},
       {"cancel b", "download b 0", "cancel a", "download a 0"}},
      {"unknown command",
       {download("a", 1, 0),
        reply(bytes("78 01 01 68 65 6c 6c 6f 05 01")),  // command "hello" after a string
        reply(complete("a"))},
       {"error a Incorrect file size"},
       {"cancel a", "download a 0"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Ends the previous row's transport, or the fixture's own before the first row; the new
    // objects then keep tickets, events and requests from carrying over. The framework's own
    // TearDown() ends the last one.
    TearDown();
    sink = vopa::object<recording_download_sink>(new recording_download_sink);
    downloader = vopa::object<vopa::SRDownloader>(new vopa::SRDownloader);
    lower = vopa::object<memory_transport>(new memory_transport);
    SetUp();
    for (const step& s : r.script) s(*downloader, *lower);
    EXPECT_EQ(sink->events, r.events);
    EXPECT_EQ(requests(), r.requests);
  }
}

TEST_F(SRDownloaderTest, SizeBelowOffsetIsRefused) {
  EXPECT_THROW(downloader->download("a", 1, 2), vopa::exception);
  // The refusal comes before the cancel that a download otherwise sends first, so nothing reaches
  // the transport.
  EXPECT_TRUE(lower->sent().empty());
}

TEST_F(SRDownloaderTest, MalformedReplyReachesTheCaller) {
  downloader->download("a", 2, 0);
  // The wires break off at different fields: nothing at all, a width of 5 with no bytes before it,
  // "pkt" without a ticket, and "pkt" with ticket "a" but no data. Ticket a is pending, yet none
  // of them may produce an event.
  for (const char* wire : {"", "05", "70 6b 74 03 01", "61 01 01 70 6b 74 03 01"}) {
    EXPECT_THROW(downloader->received(vopa::netbuf::from_string(bytes(wire))), vopa::exception);
  }
  EXPECT_TRUE(sink->events.empty());
}

// On a dead transport the requests throw; a cancelled ticket is already
// dropped and reported when the send fails.
TEST_F(SRDownloaderTest, RequestsOnADeadTransportThrow) {
  downloader->download("a", 2, 0);
  lower->fail_sends = true;
  EXPECT_THROW(downloader->cancel("a"), vopa::exception);
  EXPECT_EQ(sink->events, lines{"cancelled a"});
  EXPECT_THROW(downloader->download("b", 2, 0), vopa::exception);
  // Replies can still be delivered. Ticket a was dropped before its cancel failed to send, so this
  // complete adds no event; the failed download of b added none either.
  lower->deliver(complete("a"));
  EXPECT_EQ(sink->events, lines{"cancelled a"});
}

}  // namespace
