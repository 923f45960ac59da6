// The peer's desktop commands: capabilities, the viewer's start, the end of
// a stream and its restart, the clipboard, reboot and restart refusals, the
// monitor list, and malformed commands that change nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "packet/packet_containers.h"
#include "shell_fixture.h"
#include "socket/jorm_transport.h"
#include "socket/monitor_packet.h"

namespace {

using namespace shell_test;

class SocketCommands : public ShellFixture {
 protected:
  // The stream number a runner's transport carries.
  static std::int32_t number_of(const vopa::refc_obj<fake_runner>& runner) {
    return dynamic_cast<desktop::desktop_socket::jorm_transport&>(*runner->transport).number();
  }
  int count_of(const vopa::refc_obj<fake_runner>& runner, const std::string& event) {
    int n = 0;
    for (const std::string& e : runner->events()) n += e == event;
    return n;
  }
};

TEST_F(SocketCommands, HandlesStoreFlagsAndKeys) {
  open(10);
  struct row {
    vopa::netbuf packet;
    std::map<std::string, std::string> keys;  // "" : must be absent
  };
  std::map<std::int32_t, std::string> drivers{{0, "Automatic"}, {2, "Use hooks"}};
  vopa::netbuf driver_packet;
  vopa::vopa_packet<std::map<std::int32_t, std::string>>::push(driver_packet, drivers);
  vopa::vopa_packet<bool>::push(driver_packet, true);
  vopa::vopa_packet<std::string>::push(driver_packet, std::string("desktop_driver"));
  vopa::vopa_packet<std::string>::push(driver_packet, std::string("handles"));
  row rows[] = {
      {packet_of(true, true, false, "admin_mode", "handles"),
       {{"remote.can_handle_admin", "\"false\""}, {"remote.is_admin", ""}, {"remote.is_vista", ""}}},
      {packet_of(false, true, true, "admin_mode", "handles"),
       {{"remote.can_handle_admin", "\"true\""}, {"remote.is_admin", "\"true\""}, {"remote.is_vista", "\"false\""}}},
      {packet_of(true, "clipboard", "handles"), {{"remote.can_handle_clipboard", "\"true\""}}},
      {packet_of(false, "can_handle_restart", "handles"), {{"remote.can_handle_restart", "\"false\""}}},
      {driver_packet,
       {{"remote.can_desktop_driver", "\"true\""},
        {"remote.desktop_driver.values", R"({"0":"Automatic","2":"Use hooks"})"}}},
  };
  for (row& r : rows) {
    peer_command(r.packet);
    for (const auto& [key, value] : r.keys) EXPECT_EQ(node_text(key), value) << key;
  }
  const desktop::plugin_caps& caps = *socket->context()->caps;
  EXPECT_TRUE(caps.can_handle_admin);
  EXPECT_TRUE(caps.is_admin) << "the later admin_mode counts";
  EXPECT_FALSE(caps.is_vista);
  EXPECT_TRUE(caps.can_handle_clipboard);
  EXPECT_TRUE(caps.can_desktop_driver);

  peer_command(packet_of(true, "bogus", "handles"));
  EXPECT_EQ(log.matching("handle_cmds: unknown status bogus").size(), 1u);
  peer_command(packet_of("clipboard", "handles"));
  EXPECT_EQ(log.matching("desktop: dropped a packet").size(), 1u) << "a flag is required";
}

TEST_F(SocketCommands, DisplayDesktopStartsTheViewerWithItsSettings) {
  settings->set("desktop.view", "true");
  settings->set("desktop.direct_keys", "VK_A+VK_CTRL");
  settings->set("desktop.view_quality", "high_speed");
  struct row {
    std::int32_t colour;
    std::vector<std::string> quality;
  };
  for (const row& r : {row{1, {"ioctl quality=high_speed", "ioctl quality=best_quality"}},
                       row{2, {"ioctl quality=high_speed", "ioctl quality=high_speed"}},
                       row{3, {"ioctl quality=high_speed"}}}) {
    open(10, true);
    program->take_chat();
    peer_command(packet_of(4, r.colour, "display_desktop"));
    ASSERT_EQ(factory->views.size(), 1u) << r.colour;
    std::vector<std::string> expected{"ioctl direct_keys=VK_A+VK_CTRL"};
    expected.insert(expected.end(), r.quality.begin(), r.quality.end());
    expected.push_back("start");
    EXPECT_EQ(factory->views[0]->events(), expected) << r.colour;
    EXPECT_EQ(number_of(factory->views[0]), 4);
    EXPECT_TRUE(socket->view_sink(false));
    const auto chat = program->take_chat();
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].at("text"), "started desktop viewing.");
    close();
    factory->views.clear();
  }
}

TEST_F(SocketCommands, DisplayDesktopRefusedWhileSharingOrWithoutPermission) {
  settings->set("desktop.stream", "true");
  open(10);
  socket->streaming_start(true, false);
  ASSERT_EQ(factory->streams.size(), 1u);
  commands();
  settings->set("desktop.view", "true");
  peer_command(packet_of(6, 1, "display_desktop"));
  EXPECT_TRUE(factory->views.empty()) << "this side shares its own desktop";
  EXPECT_EQ(words(), (std::vector<std::string>{"desk_connection_closed_0"}));
  close();

  settings->set("desktop.view", "false");
  open(10);
  commands();
  peer_command(packet_of(6, 1, "display_desktop"));
  EXPECT_TRUE(factory->views.empty());
  EXPECT_EQ(log.matching("desktop: view disabled").size(), 1u);
  EXPECT_EQ(words(), (std::vector<std::string>{"desk_connection_closed_0"}));
}

// A restart closes the stream; the viewer's notice for that number starts
// it again, once, with the control the local user granted before.
TEST_F(SocketCommands, PendingRestartRestartsOnce) {
  settings->set("desktop.stream", "true");
  open(10);
  socket->streaming_start(false, false);
  ASSERT_EQ(factory->streams.size(), 1u);
  const std::int32_t number = number_of(factory->streams[0]);
  commands();
  peer_command(packet_of("restart_streaming"));
  EXPECT_EQ(count_of(factory->streams[0], "stop"), 1);
  EXPECT_EQ(words(), (std::vector<std::string>{"restart_streaming_view", "desk_connection_closed_0"}));
  peer_command(packet_of(number + 2, "desk_connection_closed_0"));
  EXPECT_EQ(factory->streams.size(), 1u) << "another stream's end restarts nothing";
  socket->restart_streaming();  // nothing streams now: nothing happens
  EXPECT_TRUE(commands().empty());
}

TEST_F(SocketCommands, RestartAnsweredByTheViewerStartsStreamingAgain) {
  settings->set("desktop.stream", "true");
  open(10);
  socket->streaming_start(false, false);
  const std::int32_t number = number_of(factory->streams[0]);
  peer_command(packet_of("restart_streaming"));
  peer_command(packet_of(number, "desk_connection_closed_0"));
  ASSERT_EQ(factory->streams.size(), 2u);
  EXPECT_EQ(log.matching("desktop: restarting stream").size(), 1u);
  EXPECT_TRUE(factory->streams[1]->saw("ioctl control=false")) << "no control the user did not grant";
  EXPECT_TRUE(factory->streams[1]->saw("start"));
  peer_command(packet_of(number, "desk_connection_closed_0"));
  EXPECT_EQ(factory->streams.size(), 2u) << "the restart is used up";
}

TEST_F(SocketCommands, EndOfAStreamWithoutANumberTakesTheWordsDefault) {
  settings->set("desktop.view", "true");
  open(5, true);
  forwarded(packet_of(0, "display_desktop"));  // the client's default stream 1
  ASSERT_EQ(factory->views.size(), 1u);
  EXPECT_TRUE(socket->find_sink(1, false));
  forwarded(packet_of("desk_connection_closed_1"));
  EXPECT_FALSE(socket->find_sink(1, false));
  EXPECT_EQ(count_of(factory->views[0], "stop"), 1);
}

// Only the local user shares this computer's clipboard: the peer's word can
// end the sharing, not start it; the viewer's side takes both.
TEST_F(SocketCommands, PeerClipboardWordCannotTurnSharingOn) {
  settings->set("desktop.stream", "true");
  open(10);
  socket->streaming_start(false, true);
  const vopa::refc_obj<fake_runner> stream = factory->streams[0];
  peer_command(packet_of(true, true, "clipboard"));
  EXPECT_FALSE(stream->saw("ioctl clipboard=true"));
  EXPECT_EQ(log.matching("clipboard sharing asked by the peer").size(), 1u);
  peer_command(packet_of(false, true, "clipboard"));
  EXPECT_TRUE(stream->saw("ioctl clipboard=false"));
  EXPECT_TRUE(stream->saw("ioctl clipboard_notify=false")) << "the start shares no clipboard either";
}

TEST_F(SocketCommands, WordsForTheRunners) {
  settings->set("desktop.stream", "true");
  open(10);
  socket->streaming_start(false, false);
  const vopa::refc_obj<fake_runner> stream = factory->streams[0];
  peer_command(packet_of(2, "select_monitor"));
  peer_command(packet_of("select_monitor"));
  peer_command(packet_of(7, "desktop_driver"));
  peer_command(packet_of("WhiteboardTimeout=30"));
  peer_command(packet_of(true, "req_black_screen"));
  for (const char* event : {"ioctl select_monitor=2", "ioctl select_monitor=-1", "ioctl desktop_driver=7",
                            "ioctl whiteboard_timeout=30"}) {
    EXPECT_TRUE(stream->saw(event)) << event;
  }
  EXPECT_EQ(node_text("whiteboard_timeout"), "30");
  bool black = false;
  for (const std::string& e : stream->events()) black |= e.rfind("ioctl black_screen=[]Remote user", 0) == 0;
  EXPECT_TRUE(black);
}

TEST_F(SocketCommands, RebootIsRefusedAndThePeerToldInItsChat) {
  open(10);
  program->take_chat();
  peer_command(packet_of(true, "normal", "req_reboot"));
  EXPECT_EQ(log.matching("refused system shutdown normal (force=1)").size(), 1u);
  const auto chat = program->take_chat();
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].at("text"), "refused to restart the computer: restarting is not offered in this session.");
  EXPECT_EQ(chat[0].count("send"), 0u) << "the chat sends it to the peer";
  peer_command(packet_of("normal", "req_reboot"));
  EXPECT_TRUE(program->take_chat().empty()) << "an incomplete request asks for nothing";
  EXPECT_EQ(program->file_writes.load(), 0);
}

TEST_F(SocketCommands, RestartAndResumeIsRefused) {
  open(10);
  commands();
  peer_command(packet_of("restart_init"));
  peer_command(packet_of("restart_init"));
  peer_command(packet_of("restart_stop"));
  std::vector<std::string> sent;
  for (command c : commands()) {
    std::string name;
    bool flag = true;
    vopa::vopa_packet<std::string>::pop(c.rest, name);
    vopa::vopa_packet<bool>::pop(c.rest, flag);
    sent.push_back(c.word + " " + name + "=" + (flag ? "1" : "0"));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"handles can_handle_restart=0", "handles can_handle_restart=0"}));
  EXPECT_FALSE(socket->restart_support());
  EXPECT_EQ(program->file_writes.load(), 0);
  EXPECT_EQ(program->file_clears.load(), 0);
  EXPECT_TRUE(program->take_chat().empty());
}

TEST_F(SocketCommands, MonitorListIsPublished) {
  open(10);
  vopa::netbuf packet;
  vopa::vopa_packet<std::map<std::int32_t, desktop::monitor_edges>>::push(
      packet, {{0, desktop::monitor_edges{0, 0, 1920, 1080}}, {2, desktop::monitor_edges{1920, -10, 3200, 1014}}});
  vopa::vopa_packet<std::vector<std::uint32_t>>::push(packet, {7, 8, 9});
  vopa::vopa_packet<std::string>::push(packet, std::string("my_monitors"));
  peer_command(packet);
  EXPECT_EQ(node_text("monitors"),
            R"([{"height":1080,"id":"7","left":0,"top":0,"width":1920},{"id":"8"},)"
            R"({"height":1024,"id":"9","left":1920,"top":-10,"width":1280}])");
  EXPECT_EQ(socket->context()->caps->monitor_ids, (std::vector<std::uint32_t>{7, 8, 9}));

  vopa::netbuf bare;
  vopa::vopa_packet<std::vector<std::uint32_t>>::push(bare, {1, 2});
  vopa::vopa_packet<std::string>::push(bare, std::string("my_monitors"));
  peer_command(bare);
  EXPECT_EQ(node_text("monitors"), R"([{"id":"1"},{"id":"2"}])");
}

// Unknown words, missing runners, bad numbers: logged and dropped; the
// socket goes on.
TEST_F(SocketCommands, MalformedCommandsAreLoggedAndDropped) {
  open(10);
  peer_command(packet_of("frobnicate"));
  EXPECT_EQ(log.matching("handle_cmds: unknown command frobnicate").size(), 1u);
  peer_command(packet_of(1, "select_monitor"));
  EXPECT_EQ(log.matching("no runner for \"select_monitor\"").size(), 1u);
  forwarded(packet_of("remote_control_enable"));
  EXPECT_EQ(log.matching("fwd_cmd: err: no runner for \"remote_control_enable\"").size(), 1u);
  peer_command(packet_of("WhiteboardTimeout=3x"));
  EXPECT_EQ(log.matching("no time-out in").size(), 1u);
  EXPECT_EQ(node_text("whiteboard_timeout"), "10");
  vopa::netbuf garbage = vopa::netbuf::from_string("\x01\x02\x03");
  forwarded(garbage);
  EXPECT_EQ(log.matching("fwd_cmd: err: error parsing packet").size(), 1u);
  peer_command(packet_of("module_whiteboard_new_2"));
  EXPECT_EQ(socket->whiteboard_level(), 2) << "still taking commands";
}

}  // namespace
