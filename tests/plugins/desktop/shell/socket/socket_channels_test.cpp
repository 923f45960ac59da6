// The socket's channels: the first messages in order, the receive path per
// channel layout, the stream transports' framing and close, the recording
// copies and the socket's close.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "context/desktop_counters.h"
#include "context/host_text.h"
#include "packet/packet_containers.h"
#include "shell_fixture.h"
#include "socket/local_rights.h"

namespace {

using namespace shell_test;

using SocketChannels = ShellFixture;

// A "handles" entry as the peer reads it: name and flag, taken off.
std::string handles_of(command& c) {
  std::string name;
  bool flag = false;
  vopa::vopa_packet<std::string>::pop(c.rest, name);
  vopa::vopa_packet<bool>::pop(c.rest, flag);
  return name + "=" + (flag ? "1" : "0");
}

TEST_F(SocketChannels, FirstMessagesInOrderOnTheSessionChannel) {
  // The driver schema as the host publishes the library's info element.
  const std::string init_root = fresh_root();
  fake_init init(init_root);
  plugin::state(qor_tesna::plugin_v4::make_state_ifc(init_root))
      .state_set("settings.schema.desktop.desktop_driver",
                 qorjson::encode(std::vector<qorjson::element>{}), false);
  qorjson::element schema;
  auto& values = schema.make_object()["values"].make_array();
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"2", "Use hooks"}, {"5", "Use desktop streams"}, {"0", "Automatic"}, {"", "no id"}, {"7", ""},
           {"x", "no number"}}) {
    qorjson::element row;
    row.make_object()["id"] = qorjson::encode(id);
    row.make_object()["text"] = qorjson::encode(text);
    values.push_back(row);
  }
  plugin::state(qor_tesna::plugin_v4::make_state_ifc(init_root))
      .state_set("settings.schema.desktop.desktop_driver", schema, false);
  desktop::set_host_init(&init);
  open(10);
  desktop::set_host_init(nullptr);

  const std::vector<command> sent = commands();
  std::vector<std::string> seen;
  const std::string admin = desktop::running_as_administrator() ? "1" : "0";
  for (command c : sent) {
    EXPECT_FALSE(c.on_socket) << c.word << ": the first messages go before ready";
    seen.push_back(c.word == "handles" ? "handles " + handles_of(c) : c.word);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "module_whiteboard", "module_whiteboard_new", "module_whiteboard_new_2",
                      "handles rfb_virtual=1", "handles req_control_f12=1", "handles unicode_keyboard=1",
                      "handles admin_mode=" + admin, "handles elevated=" + admin, "handles is_elevated=" + admin,
                      "handles can_handle_restart=0", "handles req_show_control=1", "handles req_show_hi_color=1",
                      "handles clipboard=1", "handles desktop_driver=1", "remote_stream_play", "ready"}));
  ASSERT_EQ(sent.size(), 16u);
  // "admin_mode" carries is_admin, then is_vista.
  command admin_mode = sent[6];
  handles_of(admin_mode);
  bool is_admin = true, is_vista = true;
  vopa::vopa_packet<bool>::pop(admin_mode.rest, is_admin);
  vopa::vopa_packet<bool>::pop(admin_mode.rest, is_vista);
  EXPECT_EQ(is_admin, desktop::running_as_administrator());
  EXPECT_FALSE(is_vista);
  // The driver choices without the desktop streams (5) and the rows without
  // a number or a label.
  command drivers = sent[13];
  handles_of(drivers);
  std::map<std::int32_t, std::string> choices;
  vopa::vopa_packet<std::map<std::int32_t, std::string>>::pop(drivers.rest, choices);
  EXPECT_EQ(choices, (std::map<std::int32_t, std::string>{{0, "Automatic"}, {2, "Use hooks"}}));

  EXPECT_EQ(log.matching("desktop: will receive ready state").size(), 1u);
  EXPECT_EQ(node_text("whiteboard_timeout"), "10");
  qorjson::element qualities;
  node().state_get("local.view_quality", qualities);
  ASSERT_NE(qualities.c_array(), nullptr);
  EXPECT_FALSE(qualities.c_array()->empty());
  EXPECT_NE(qualities.c_array()->front().c_get("text"), nullptr);
  EXPECT_TRUE(program->has_callback("rec.init"));

  // From now on commands travel on the plug-in socket.
  socket->send_cmd("remote_stream_pause");
  const std::vector<command> after = commands();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].on_socket);
}

TEST_F(SocketChannels, OlderPeersKeepCommandsOnTheSessionChannel) {
  for (std::int32_t version : {0, 1, 5, 9}) {
    open(version);
    commands();
    socket->send_cmd("remote_stream_pause");
    const std::vector<command> after = commands();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(after[0].on_socket) << version;
    EXPECT_TRUE(log.matching("will receive ready state").empty()) << version;
    close();
  }
}

// Stream bytes reach the sink of their number by the layout the peer's
// version gives; anything else is logged and dropped, and the socket goes on.
TEST_F(SocketChannels, ReceivePathPerLayout) {
  settings->set("desktop.view", "true");
  struct row {
    std::int32_t version;
    bool peer_rfb_virtual;
    std::int32_t number;  // where the viewer is
  };
  for (const row r : {row{10, false, 3}, row{5, false, 0}, row{5, true, 4}, row{1, false, 0}}) {
    SCOPED_TRACE(r.version);
    open(r.version);
    if (r.peer_rfb_virtual) forwarded(packet_of(true, "rfb_virtual", "handles"));
    forwarded(packet_of(r.number, 0, "display_desktop"));
    ASSERT_EQ(factory->views.size(), 1u);
    const vopa::refc_obj<fake_runner> viewer = factory->views.back();
    EXPECT_TRUE(viewer->saw("start"));

    const bool numbered = r.version >= 10 || r.peer_rfb_virtual;
    const auto framed = [&](const std::string& bytes, std::int32_t number) {
      vopa::netbuf b = vopa::netbuf::from_string(bytes);
      if (numbered) {
        vopa::vopa_packet<std::int32_t>::push(b, number);
        vopa::vopa_packet<std::string>::push(b, std::string("r"));
      } else if (r.version > 1) {
        vopa::vopa_packet<std::string>::push(b, std::string("rfb"));
      }
      return b;
    };
    vopa::netbuf good = framed("frame", r.number);
    program->take_invoked();
    socket->received(xapi_in<vopa::netbuf>(&good));
    EXPECT_TRUE(viewer->saw("received frame"));
    const auto recorded = program->take_invoked();
    ASSERT_EQ(recorded.size(), 1u) << "what the viewer gets is recorded first";
    EXPECT_EQ(recorded[0].first, "rec.data");
    vopa::netbuf copy = recorded[0].second;
    std::string role, kind, number;
    vopa::vopa_packet<std::string>::pop(copy, role);
    vopa::vopa_packet<std::string>::pop(copy, kind);
    vopa::vopa_packet<std::string>::pop(copy, number);
    EXPECT_EQ(role, "desk");
    EXPECT_EQ(kind, "vnc");
    EXPECT_EQ(copy.to_string(), "frame");

    if (numbered) {
      log_capture::clear();
      vopa::netbuf other = framed("lost", 99);
      socket->received(xapi_in<vopa::netbuf>(&other));
      EXPECT_EQ(log.matching("desktop: unknown stream:99, size:4").size(), 1u);
    }
    if (r.version > 1) {
      // A tag of no layout, a cut packet, nothing at all.
      vopa::netbuf wrong = vopa::netbuf::from_string("frame");
      vopa::vopa_packet<std::string>::push(wrong, std::string("zz"));
      vopa::netbuf cut = vopa::netbuf::from_string("\x05");
      vopa::netbuf empty;
      for (vopa::netbuf* bad : {&wrong, &cut, &empty}) {
        log_capture::clear();
        EXPECT_EQ(socket->received(xapi_in<vopa::netbuf>(bad)), 0);
        EXPECT_EQ(log.matching("desktop: dropped a packet").size(), 1u);
      }
    }
    vopa::netbuf again = framed("again", r.number);
    socket->received(xapi_in<vopa::netbuf>(&again));
    EXPECT_TRUE(viewer->saw("received again")) << "the socket is still up";

    // The viewer's own bytes go out framed for its stream.
    stream_buffers();
    viewer->transport->send(vopa::netbuf::from_string("request"));
    const std::vector<vopa::netbuf> out = stream_buffers();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to_string(), framed("request", r.number).to_string());
    close();
    factory->views.clear();
  }
}

TEST_F(SocketChannels, ATransportClosesOnceAndLeavesTheRegistry) {
  settings->set("desktop.view", "true");
  open(10);
  forwarded(packet_of(3, 0, "display_desktop"));
  ASSERT_EQ(factory->views.size(), 1u);
  const vopa::refc_obj<fake_runner> viewer = factory->views[0];
  EXPECT_TRUE(socket->find_sink(3, false));
  commands();
  viewer->transport->close();
  viewer->transport->close();
  const std::vector<command> sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word, "desk_connection_closed_0");
  vopa::netbuf rest = sent[0].rest;
  std::int32_t number = 0;
  vopa::vopa_packet<std::int32_t>::pop(rest, number);
  EXPECT_EQ(number, 3);
  EXPECT_FALSE(socket->find_sink(3, false));
  EXPECT_FALSE(socket->view_sink(false));
  EXPECT_THROW(viewer->transport->send(vopa::netbuf::from_string("late")), vopa::exception);
}

// Without stream numbers the notice names the stream by its word.
TEST_F(SocketChannels, ConnectionClosedNoticeWithoutStreamNumbers) {
  open(5);
  commands();
  socket->send_connection_closed(0);
  socket->send_connection_closed(1);
  EXPECT_EQ(words(), (std::vector<std::string>{"desk_connection_closed_0", "desk_connection_closed_1"}));
}

TEST_F(SocketChannels, CloseStopsEverySinkOnceAndLetsGoOfTheHost) {
  settings->set("desktop.view", "true");
  const std::int32_t sockets_before = desktop::counters().socket_count.load();
  open(10);
  EXPECT_EQ(desktop::counters().socket_count.load(), sockets_before + 1);
  EXPECT_EQ(desktop::counters().socket_options_count.load(), 1);
  forwarded(packet_of(3, 0, "display_desktop"));
  ASSERT_EQ(factory->views.size(), 1u);
  EXPECT_EQ(desktop::counters().jorm_trans_count.load(), 1);
  EXPECT_EQ(desktop::counters().jorm_sink_count.load(), 1);
  close();
  int stops = 0;
  for (const std::string& e : factory->views[0]->events()) stops += e == "stop";
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(program->has_callback("rec.init"));
  factory->views.clear();
  EXPECT_EQ(desktop::counters().socket_count.load(), sockets_before);
  EXPECT_EQ(desktop::counters().socket_options_count.load(), 0);
  EXPECT_EQ(desktop::counters().jorm_trans_count.load(), 0);
  EXPECT_EQ(desktop::counters().jorm_sink_count.load(), 0);
}

TEST_F(SocketChannels, RecordingRequestFollowsWhatTheSocketDoes) {
  open(10);
  commands();
  const vopa_abi::refc_obj<plugin_abi::callback_ifc> hook = program->callback_of("rec.init");
  ASSERT_TRUE(hook);
  const std::string name = "rec.init";
  vopa::netbuf nothing;
  hook->callback(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&nothing));
  EXPECT_TRUE(commands().empty()) << "neither sharing nor viewing: nothing";
  socket->context()->viewing_count.store(1);
  hook->callback(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&nothing));
  EXPECT_EQ(words(), (std::vector<std::string>{"restart_streaming"}));
  const std::string other = "rec.other";
  hook->callback(xapi_in<std::string>(&other), xapi_in<vopa::netbuf>(&nothing));
  EXPECT_TRUE(commands().empty());
  socket->context()->viewing_count.store(0);

  // Sharing: the stream restarts for the fresh recording.
  settings->set("desktop.stream", "true");
  socket->streaming_start(false, false);
  ASSERT_EQ(factory->streams.size(), 1u);
  commands();
  socket->context()->streaming_count.store(1);
  hook->callback(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&nothing));
  socket->context()->streaming_count.store(0);
  EXPECT_EQ(words(), (std::vector<std::string>{"restart_streaming_view", "desk_connection_closed_0"}));
  EXPECT_TRUE(factory->streams[0]->saw("stop"));
}

}  // namespace
