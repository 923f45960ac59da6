// The per-connection context: the channel flags the peer's version gives,
// where commands travel before and after ready, the sends' forms, and the
// backlog figure the host may or may not tell.
#include "context/socket_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "context/desktop_counters.h"
#include "host_doubles.h"
#include "packet/packet.h"
#include "tls/log_capture.h"

namespace {

using namespace shell_test;

// Whether the contract has the host's backlog slot yet.
template <class T>
constexpr bool has_backlog_slot = requires(T& t) { t.unsent_bytes(); };

// Drives a socket_session built over a fake transport and a fake program, then checks what the two
// fakes recorded. Commands land either on the transport (the plug-in socket) or in the program's
// session data, while chat and activity land in the program alone. Taking a record also empties
// it, so each check sees just what was sent since the last take. The peer's version is fixed when
// the context is made; ready, detach and the counts are changed on the living context.
class SocketSession : public testing::Test {
 protected:
  vopa::refc_obj<desktop::socket_session> make(std::int32_t remote_version) {
    return vopa::refc_obj<desktop::socket_session>(new desktop::socket_session(
        vopa_abi::refc_obj<plugin_abi::socket_trans>(transport.get()),
        vopa_abi::refc_obj<plugin_abi::session_program_ifc>(program.get()), remote_version));
  }
  // Pops the strings of a packet from the end.
  static std::vector<std::string> strings_of(vopa::netbuf packet, int count) {
    // The packet is taken by value, so popping leaves the caller's copy whole. The result is in
    // reverse order of pushing: the tag pushed last comes out first.
    std::vector<std::string> found;
    for (int i = 0; i < count; ++i) {
      std::string s;
      vopa::vopa_packet<std::string>::pop(packet, s);
      found.push_back(s);
    }
    return found;
  }

  log_capture log;
  // Declared before the program because members are initialized in this order and the program's
  // initializer takes the settings.
  std::shared_ptr<settings_map> settings = std::make_shared<settings_map>();
  vopa_abi::refc_obj<fake_transport> transport{new fake_transport};
  vopa_abi::refc_obj<fake_program> program{new fake_program(fresh_root(), false, settings)};
};

// The rows stand on both sides of each step: basic starts between 1 and 2, CMD and RFB between 9
// and 10. A negative version counts like 0.
TEST_F(SocketSession, FlagsFollowThePeersVersion) {
  struct row {
    std::int32_t version;
    bool basic, cmd, rfb;
    const char* line;
  };
  const row rows[] = {
      {-3, false, false, false, "desktop: channel virtuals basic=0 CMD=0 RFB=0"},
      {0, false, false, false, "desktop: channel virtuals basic=0 CMD=0 RFB=0"},
      {1, false, false, false, "desktop: channel virtuals basic=0 CMD=0 RFB=0"},
      {2, true, false, false, "desktop: channel virtuals basic=1 CMD=0 RFB=0"},
      {9, true, false, false, "desktop: channel virtuals basic=1 CMD=0 RFB=0"},
      {10, true, true, true, "desktop: channel virtuals basic=1 CMD=1 RFB=1"},
      {11, true, true, true, "desktop: channel virtuals basic=1 CMD=1 RFB=1"},
  };
  for (const row& r : rows) {
    // Several rows give the same line, for example versions -3, 0 and 1, so without clearing, the
    // counts of one below would also find the lines of earlier rows.
    log_capture::clear();
    const auto context = make(r.version);
    EXPECT_EQ(context->basic(), r.basic) << r.version;
    EXPECT_EQ(context->cmd(), r.cmd) << r.version;
    EXPECT_EQ(context->rfb(), r.rfb) << r.version;
    EXPECT_EQ(log.matching("channel virtuals").size(), 1u) << r.version;
    EXPECT_EQ(log.matching(r.line).size(), 1u) << r.version;
    // Works apart from the version: at version 1 the flag was just seen false and must be true
    // after this call.
    context->set_rfb();
    EXPECT_TRUE(context->rfb()) << "the peer's rfb_virtual switches stream numbers on at " << r.version;
  }
}

// Before ready every command goes on the session channel, a packet as
// "fwd_cmd " + packet + "desktop"; once ready with CMD, on the plug-in
// socket tagged "c"; without CMD it stays on the session channel.
TEST_F(SocketSession, CommandsTravelByTheChannelState) {
  struct row {
    std::int32_t version;
    bool ready;
    bool on_socket;
  };
  // Only the second row has both conditions for the socket. Version 10 before ready has CMD but is
  // not ready; versions 5 and 1 are ready but lack CMD, whether or not basic is on.
  for (const row r : {row{10, false, false}, row{10, true, true}, row{5, true, false}, row{1, true, false}}) {
    const auto context = make(r.version);
    if (r.ready) context->set_ready();
    vopa::netbuf packet;
    // The word goes in after its argument, since readers pop from the end. What the context adds
    // goes behind the word, so a receiver pops the tag first, then "select_monitor", then 7.
    vopa::vopa_packet<std::int32_t>::push(packet, 7);
    vopa::vopa_packet<std::string>::push(packet, std::string("select_monitor"));
    context->send_cmd_packet(packet);
    context->send_cmd("show_desktop");
    // Both fakes serve all rows, so both are emptied in each round; anything left would add to the
    // next row's two messages.
    const std::vector<vopa::netbuf> on_socket = transport->take();
    const std::vector<vopa::netbuf> on_channel = program->take_session_data();
    if (r.on_socket) {
      ASSERT_EQ(on_socket.size(), 2u) << r.version;
      EXPECT_TRUE(on_channel.empty());
      EXPECT_EQ(strings_of(on_socket[0], 2), (std::vector<std::string>{"c", "select_monitor"}));
      EXPECT_EQ(strings_of(on_socket[1], 2), (std::vector<std::string>{"c", "show_desktop"}));
    } else {
      EXPECT_TRUE(on_socket.empty()) << r.version;
      ASSERT_EQ(on_channel.size(), 2u) << r.version;
      vopa::netbuf forwarded = on_channel[0];
      ASSERT_EQ(forwarded.to_string().rfind("fwd_cmd ", 0), 0u);
      // "fwd_cmd " is 8 bytes of plain text in front of the packet. With it gone, the strings pop
      // from the end as usual: the plug-in's name, then the word.
      forwarded.erase_front(8);
      EXPECT_EQ(strings_of(forwarded, 2), (std::vector<std::string>{"desktop", "select_monitor"}));
      EXPECT_EQ(on_channel[1].to_string(), "show_desktop") << "a plain command is its text alone";
    }
  }
}

TEST_F(SocketSession, StreamStateClipboardChatAndActivity) {
  // Version 1 has no CMD, so everything here is looked for in the program's records and not on the
  // transport.
  const auto context = make(1);
  context->send_stream_state(-1);
  context->send_stream_state(0);
  context->send_stream_state(1);
  std::vector<std::string> sent;
  for (const vopa::netbuf& b : program->take_session_data()) sent.push_back(b.to_string());
  // Three calls leave two messages, so one of the three states has no word of its own and sends
  // nothing.
  EXPECT_EQ(sent, (std::vector<std::string>{"remote_stream_play", "remote_stream_pause"}));

  // The arguments are target, enabled and send. With send false, neither the command nor the chat
  // line goes out, even though enabled is true.
  context->send_clipboard_state(true, true, false);
  EXPECT_TRUE(program->take_session_data().empty()) << "without send nothing goes out";
  EXPECT_TRUE(program->take_chat().empty());
  context->send_clipboard_state(false, true, true);
  const std::vector<vopa::netbuf> clipboard = program->take_session_data();
  ASSERT_EQ(clipboard.size(), 1u);
  vopa::netbuf packet = clipboard[0];
  packet.erase_front(8);
  std::string plugin, word;
  // Both start as the opposite of what is expected, so a pop that leaves them untouched fails the
  // checks.
  bool target = true, enabled = false;
  vopa::vopa_packet<std::string>::pop(packet, plugin);
  vopa::vopa_packet<std::string>::pop(packet, word);
  vopa::vopa_packet<bool>::pop(packet, target);
  vopa::vopa_packet<bool>::pop(packet, enabled);
  EXPECT_EQ(word, "clipboard");
  EXPECT_FALSE(target);
  EXPECT_TRUE(enabled);
  const auto chat = program->take_chat();
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0], (fake_program::line{{"text", "enabled clipboard."}, {"translate", "true"}}));

  context->chat_status("started desktop showing.");
  EXPECT_EQ(program->take_chat(),
            (std::vector<fake_program::line>{
                {{"text", "started desktop showing."}, {"header", "simple"}, {"translate", "true"}}}));

  // The activity text has fixed places, with a dash for what does not hold. One stream and active
  // gives "sc-"; no stream, two viewers and inactive gives "--v".
  context->streaming_count.store(1);
  context->set_activity(true);
  context->streaming_count.store(0);
  context->viewing_count.store(2);
  context->set_activity(false);
  EXPECT_EQ(program->take_activity(), (std::vector<std::string>{"sc-", "--v"}));
}

TEST_F(SocketSession, DetachedContextSendsNothing) {
  const auto context = make(10);
  // Version 10 and ready would open the socket path, so the empty records below come from detach
  // and not from the channel state.
  context->set_ready();
  context->detach();
  EXPECT_FALSE(context->program());
  EXPECT_FALSE(context->transport());
  context->send_cmd("ready");
  context->send_cmd_channel(vopa::netbuf::from_string("x"));
  context->chat_status("gone");
  context->set_activity(true);
  EXPECT_TRUE(transport->take().empty());
  EXPECT_TRUE(program->take_session_data().empty());
  EXPECT_TRUE(program->take_chat().empty());
  EXPECT_TRUE(program->take_activity().empty());
  EXPECT_EQ(context->unsent_bytes(), 0);
}

// The backlog figure comes from the host only when its socket says version
// 2 or more.
TEST_F(SocketSession, BacklogOnlyFromAHostThatCountsIt) {
  constexpr bool contract_has_backlog = has_backlog_slot<plugin_abi::socket_trans>;
  const auto context = make(10);
  // Set before the first question, so the 0 expected at version 1 comes from the version and not
  // from an empty backlog. 9 << 20 is 9437184 bytes.
  transport->backlog.store(9 << 20);
  transport->answer_version.store(1);
  EXPECT_EQ(context->unsent_bytes(), 0) << "a version 1 host has no such slot";
  transport->answer_version.store(2);
  // The same context now gives another answer, so the host's version has to be asked at each call
  // and not kept from the first. Where the contract has no slot, 0 stays right at version 2 too.
  EXPECT_EQ(context->unsent_bytes(), contract_has_backlog ? 9 << 20 : 0);
}

// The counters are shared by the whole process, so the test compares with the value it found and
// not with zero. Two holders of one counter add 2, and both let go at the end of the block.
TEST(DesktopCounters, CountedByHoldsItsCounterForItsLife) {
  auto& counter = desktop::counters().jorm_sink_count;
  const std::int32_t before = counter.load();
  {
    desktop::counted_by one(counter);
    desktop::counted_by two(counter);
    EXPECT_EQ(counter.load(), before + 2);
  }
  EXPECT_EQ(counter.load(), before);
}

}  // namespace
