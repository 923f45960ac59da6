// This side's sharing start: the permission, the monitor layout, the stream
// number and colour code, and the settings the new runner gets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drivers/driver_factories.h"
#include "packet/packet_containers.h"
#include "shell_fixture.h"
#include "socket/jorm_transport.h"
#include "socket/monitor_packet.h"

namespace {

using namespace shell_test;

// Drives streaming_start on a socket opened at a chosen remote version and checks the commands
// that reach the peer and the runner that the fake factory records. The tests read commands() once
// to discard what opening sent, so the next read holds the start's commands alone. The monitor
// source is replaced by a lambda that reads the fixture's members at call time; a test changes the
// layout by assigning them before the start. Table rows close the socket and clear the factory's
// streams, because each row expects exactly one runner.
class StreamingStart : public ShellFixture {
 protected:
  StreamingStart() {
    settings->set("desktop.stream", "true");
    jorm::set_monitor_source([this](std::vector<jorm::monitor>& out) {
      if (monitors_fail) throw vopa::exception("no displays");
      out = monitors;
    });
  }
  // The installed source captures this fixture, so it has to be removed before the members it
  // reads are gone.
  ~StreamingStart() override { jorm::set_monitor_source({}); }

  std::vector<jorm::monitor> monitors{{"monitor:0", 0, 0, 1024, 768}};
  bool monitors_fail = false;
};

// The refusal comes before any effect: one log line, no command to the peer and no runner.
TEST_F(StreamingStart, NothingWithoutThePermission) {
  settings->set("desktop.stream", "false");
  open(10);
  commands();
  socket->streaming_start(true, true);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(factory->streams.empty());
  EXPECT_EQ(log.matching("desktop: streaming is disabled").size(), 1u);
}

TEST_F(StreamingStart, MonitorLayoutOnlyForTwoOrMore) {
  struct row {
    std::vector<jorm::monitor> list;
    bool fail;
    std::vector<std::uint32_t> ids;
    std::map<std::int32_t, desktop::monitor_edges> rects;
  };
  // Edges are absolute, so right is left plus width and bottom is top plus height: "b" gives 1920
  // + 1280 = 3200, and "c" gives -800 + 800 = 0 and 100 + 600 = 700. A single monitor still sends
  // my_monitors, with both collections empty.
  const row rows[] = {
      {{{"monitor:0", 0, 0, 1024, 768}}, false, {}, {}},
      {{{"a", 0, 0, 1920, 1080}, {"b", 1920, 0, 1280, 1024}, {"c", -800, 100, 800, 600}},
       false,
       {0, 1, 2},
       {{0, {0, 0, 1920, 1080}}, {1, {1920, 0, 3200, 1024}}, {2, {-800, 100, 0, 700}}}},
      {{}, true, {}, {}},
  };
  for (const row& r : rows) {
    monitors = r.list;
    monitors_fail = r.fail;
    open(10);
    commands();
    // Without this, the failing row would find the "sending" lines of the rows before it.
    log_capture::clear();
    socket->streaming_start(true, false);
    const std::vector<command> sent = commands();
    ASSERT_FALSE(sent.empty());
    if (r.fail) {
      EXPECT_NE(sent[0].word, "my_monitors") << "a failing list skips the layout";
      EXPECT_TRUE(log.matching("sending").empty());
    } else {
      ASSERT_EQ(sent[0].word, "my_monitors");
      // Popping consumes the buffer, so it works on a copy; the ids come first, then the edges.
      vopa::netbuf rest = sent[0].rest;
      std::vector<std::uint32_t> ids;
      std::map<std::int32_t, desktop::monitor_edges> rects;
      vopa::vopa_packet<std::vector<std::uint32_t>>::pop(rest, ids);
      vopa::vopa_packet<std::map<std::int32_t, desktop::monitor_edges>>::pop(rest, rects);
      EXPECT_EQ(ids, r.ids);
      ASSERT_EQ(rects.size(), r.rects.size());
      // Indexing creates zero edges for a missing id, so a wrong key fails the comparison; the
      // size was checked before that could add entries.
      for (const auto& [i, e] : r.rects) {
        EXPECT_EQ(rects[i].left, e.left);
        EXPECT_EQ(rects[i].top, e.top);
        EXPECT_EQ(rects[i].right, e.right);
        EXPECT_EQ(rects[i].bottom, e.bottom);
      }
      EXPECT_EQ(log.matching("desktop: sending " + std::to_string(r.ids.size()) + " monitors").size(), 1u);
    }
    // A failing monitor list costs only the layout: the stream is created all the same.
    EXPECT_EQ(factory->streams.size(), 1u);
    close();
    factory->streams.clear();
  }
}

// Stream numbers: the side's own (1 desk, 0 client), plus with stream
// numbers a process-wide step of two; the colour code 1 or 2 on the desk, 0
// on the client.
TEST_F(StreamingStart, StreamNumbersAndColourCodes) {
  struct row {
    std::int32_t version;
    bool client;
    bool high_colour;
    std::int32_t number;
    std::vector<std::string> words;
    std::int32_t colour;  // -1: the plain command
  };
  // Row order matters, as the step grows with each version 10 start: 1 + 2 = 3, 0 + 4 = 4, 1 + 6 =
  // 7. The version 5 and 1 rows get the bare 1 or 0. The numbers hold only if the step count
  // begins anew for this test.
  const row rows[] = {
      {10, false, true, 3, {"my_monitors", "res_black_screen", "display_desktop"}, 1},
      {10, true, true, 4, {"my_monitors", "res_black_screen", "display_desktop"}, 0},
      {10, false, false, 7, {"my_monitors", "res_black_screen", "display_desktop"}, 2},
      {5, false, false, 1, {"my_monitors", "res_black_screen", "display_desktop"}, 2},
      {5, true, true, 0, {"my_monitors", "res_black_screen", "display_desktop"}, 0},
      {1, false, true, 1, {"my_monitors", "display_desktop"}, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.version);
    open(r.version, r.client);
    commands();
    socket->streaming_start(r.high_colour, false);
    const std::vector<command> sent = commands();
    std::vector<std::string> seen;
    for (const command& c : sent) seen.push_back(c.word);
    EXPECT_EQ(seen, r.words);
    ASSERT_EQ(factory->streams.size(), 1u);
    // The reference cast throws when the transport has another type, which also fails the test.
    EXPECT_EQ(dynamic_cast<desktop::desktop_socket::jorm_transport&>(*factory->streams[0]->transport).number(),
              r.number);
    // The sink must be registered under the number its transport carries.
    EXPECT_TRUE(socket->find_sink(r.number, false));
    // display_desktop is the last command in each row, so its arguments are what follows the word
    // here.
    vopa::netbuf display = sent.back().rest;
    if (r.colour < 0) {
      EXPECT_TRUE(display.empty());
    } else {
      std::int32_t colour = -1;
      vopa::vopa_packet<std::int32_t>::pop(display, colour);
      EXPECT_EQ(colour, r.colour);
      // Version 5 gets the colour alone, version 10 the colour and then the stream number; the
      // final empty check rules out anything further.
      if (r.version >= 10) {
        std::int32_t number = -1;
        vopa::vopa_packet<std::int32_t>::pop(display, number);
        EXPECT_EQ(number, r.number);
      }
      EXPECT_TRUE(display.empty());
    }
    close();
    factory->streams.clear();
  }
}

TEST_F(StreamingStart, TheRunnerGetsTheSettingsThenStarts) {
  settings->set("desktop.desktop_driver", "2");
  settings->set("desktop.clipboard", "true");
  settings->set("desktop.leave_background", "true");
  settings->set("desktop.swap_mouse23_buttons", "true");
  open(10);
  // Set before the start, because the runner is given the path during streaming_start.
  node().state_set("whiteboard_file", std::string("/tmp/board.png"), false);
  socket->streaming_start(false, true);
  ASSERT_EQ(factory->streams.size(), 1u);
  // The order is part of the check: every setting and the control word come before "start". The
  // clipboard setting turns on accepting only, notify stays false, and leave_background arrives
  // inverted as disable_background=false.
  EXPECT_EQ(factory->streams[0]->events(),
            (std::vector<std::string>{"ioctl desktop_driver=2", "ioctl clipboard_notify=false",
                                      "ioctl clipboard_accept=true", "ioctl disable_background=false",
                                      "ioctl disable_effects=true", "ioctl swap_mouse23_buttons=true",
                                      "ioctl black_screen=", "ioctl whiteboard_timeout=10",
                                      "ioctl whiteboard_file=/tmp/board.png", "ioctl control=true", "start"}));
  EXPECT_EQ(log.matching("desktop: streaming_start hi_color:0, control:1").size(), 1u);
  EXPECT_EQ(log.matching("desktop: rfb stream:3").size(), 1u);

  // What the encoder sends is recorded, then goes out for stream 3.
  program->take_invoked();
  // Discards earlier stream buffers so that the one counted below is the update.
  stream_buffers();
  factory->streams[0]->transport->send(vopa::netbuf::from_string("update"));
  const auto recorded = program->take_invoked();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].first, "rec.data");
  vopa::netbuf copy = recorded[0].second;
  std::string role, kind;
  vopa::vopa_packet<std::string>::pop(copy, role);
  vopa::vopa_packet<std::string>::pop(copy, kind);
  EXPECT_EQ(role + " " + kind, "desk vnc");
  const std::vector<vopa::netbuf> out = stream_buffers();
  ASSERT_EQ(out.size(), 1u);
  // On the wire the payload follows the tag "r" and the stream number, with nothing after it.
  vopa::netbuf framed = out[0];
  std::string tag;
  std::int32_t number = 0;
  vopa::vopa_packet<std::string>::pop(framed, tag);
  vopa::vopa_packet<std::int32_t>::pop(framed, number);
  EXPECT_EQ(tag, "r");
  EXPECT_EQ(number, 3);
  EXPECT_EQ(framed.to_string(), "update");

  commands();
  // A second start while the first stream lives changes nothing, even with a different colour
  // argument.
  socket->streaming_start(true, true);
  EXPECT_EQ(factory->streams.size(), 1u);
  EXPECT_EQ(log.matching("desktop: already streaming").size(), 1u);
  EXPECT_TRUE(commands().empty());
}

// Commands may already have gone out when the factory refuses, so only the last one is fixed: it
// has to be the closing word.
TEST_F(StreamingStart, NoRunnerLeavesNothingRegistered) {
  factory->refuse = true;
  open(10);
  commands();
  socket->streaming_start(true, false);
  EXPECT_FALSE(socket->stream_sink(false));
  const std::vector<std::string> sent = words();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "desk_connection_closed_0") << "the peer's viewer learns the stream is gone";
}

}  // namespace
