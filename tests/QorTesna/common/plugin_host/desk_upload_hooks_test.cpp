/*
 * Checks how the hooks that upload chat lines and recordings are installed on a program and what
 * they send. The options stored in the node decide at install which hooks exist, and a repeated
 * install leaves one of each, so nothing is sent twice. A chat event becomes a "chat_live" message
 * with one line, while a new recording hook sends its header at once as record 0. The tests set
 * options, install, fire callbacks by name and then read the captured messages.
 */
#include "plugin_host/desk_upload_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooks_fixture.h"
#include "packet/packet_containers.h"

namespace {

using qor_hooks_test::record_of;
using qor_tesna::plugin_v4::desk_upload_hooks;

class DeskUploadHooks : public qor_hooks_test::HooksFixture {
 protected:
  // Call this before install(), which chooses the hooks from these values.
  void options(int chat, int rec) {
    node.state_set("options.send_chat_live", chat, false);
    node.state_set("options.send_rec_data", rec, false);
  }
  void install() { hooks.install(*program.get(), session.get(), node, "session 0"); }
  std::size_t registered(const std::string& name) { return program->callbacks[name].size(); }

  // The lines of the "chat_live" messages.
  std::vector<std::string> chat_lines() {
    std::vector<std::string> lines;
    for (const auto& message : messages()) {
      if (message.name != "chat_live") continue;
      // pop() takes what it reads out of the buffer, so it works on a copy, and bytes left over
      // afterwards count as a failure.
      vopa::netbuf arguments = message.arguments;
      std::vector<std::string> one;
      vopa::vopa_packet<std::vector<std::string>>::pop(arguments, one);
      EXPECT_TRUE(arguments.empty());
      EXPECT_EQ(one.size(), 1u);
      lines.insert(lines.end(), one.begin(), one.end());
    }
    return lines;
  }

  desk_upload_hooks hooks;
};

// Every "version" of the peer installs the hooks again; each line and each
// recording still reaches the server once.
TEST_F(DeskUploadHooks, RepeatedInstallKeepsOneOfEachHook) {
  options(1, 1);
  install();
  install();
  EXPECT_EQ(registered("chat.live"), 1u);
  for (const char* name : desk_upload_hooks::recording_names) EXPECT_EQ(registered(name), 1u) << name;

  invoke("chat.live", vopa::netbuf::from_string("hello there"));
  EXPECT_EQ(chat_lines(), std::vector<std::string>{"hello there"});
  // Both installs are logged although only one callback of each kind remains, so the log counts
  // installs and not active hooks.
  EXPECT_EQ(log.matching("installing chat transcript hook").size(), 2u);
  EXPECT_EQ(log.matching("installing recording hook").size(), 2u);
  // What people write in the chat must not appear in the log.
  EXPECT_TRUE(log.matching("hello there").empty());
}

// The new recording hook announces the recording with its header, which
// is also record 0 of every resend.
TEST_F(DeskUploadHooks, RecordingStartsWithTheUploadHeader) {
  options(0, 1);
  node.state_set("session_params.code", std::string("424242"), false);
  install();
  EXPECT_EQ(registered("chat.live"), 0u);
  ASSERT_EQ(message_names(), std::vector<std::string>{"rec"});
  const std::string header = record_of(messages()[0]).to_string();
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(header.rfind("QOR_SRCODE=424242\nGRID=\nHOST=", 0), 0u);
  // The length is given because "\0\0" alone would convert to an empty string.
  EXPECT_EQ(header.substr(header.size() - 2), std::string("\0\0", 2));

  ASSERT_TRUE(hooks.recording());
  // Record 0 is still waiting although it has been sent, which is what lets "rec.resend" send it
  // again.
  EXPECT_EQ(hooks.recording()->waiting(), std::vector<std::uint32_t>{0});
  invoke("rec.resend", {});
  // The 9 shows that the 0 checked below was really written by record_of.
  unsigned int number = 9;
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(record_of(messages()[1], &number).to_string(), header);
  EXPECT_EQ(number, 0u);
}

TEST_F(DeskUploadHooks, OptionsChooseTheHooks) {
  struct row {
    int chat, rec;
    std::size_t chat_hooks, rec_hooks;
  };
  // The rows share one hooks object, so an install must also take away what the row before left:
  // the chat hook of 1/0 has to be gone at 0/1. Only the value 1 turns a hook on, so 2/2 installs
  // neither.
  for (const row& r : std::vector<row>{{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {2, 2, 0, 0}}) {
    SCOPED_TRACE(std::to_string(r.chat) + "/" + std::to_string(r.rec));
    options(r.chat, r.rec);
    install();
    EXPECT_EQ(registered("chat.live"), r.chat_hooks);
    EXPECT_EQ(registered("rec.data"), r.rec_hooks);
    EXPECT_EQ(static_cast<bool>(hooks.transcript()), r.chat_hooks == 1);
    EXPECT_EQ(static_cast<bool>(hooks.recording()), r.rec_hooks == 1);
  }
  // The last row installed nothing, so remove() must also cope with no hooks in place.
  hooks.remove(*program.get());
  EXPECT_EQ(registered("chat.live") + registered("rec.data") + registered("rec.clear"), 0u);
}

// Without a message service the line is lost and the chat goes on.
TEST_F(DeskUploadHooks, ChatLineWithoutMessageServiceIsDropped) {
  options(1, 0);
  install();
  // The service is taken away after install and put back without another one, so the hook has to
  // look it up for each line. The lost line is not kept for later, while an empty line is still
  // sent.
  session->set_message_service({});
  invoke("chat.live", vopa::netbuf::from_string("lost line"));
  session->set_message_service(service);
  invoke("chat.live", vopa::netbuf::from_string(""));
  EXPECT_EQ(chat_lines(), std::vector<std::string>{""});
}

}  // namespace
