// The built-in chat in a session's plug-in manager: the session's own lines
// through "chat.append".
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "chat/chat_session.h"
#include "program_fixture.h"

namespace {

using namespace program_test;
using qor_tesna::plugin_v4::chat_session;

using ChatSession = ProgramFixture;

// The session's own chat lines reach the chat plug-in; with "send" other
// than "false" they would go to the peer too.
TEST_F(ChatSession, ChatAppendReachesTheChat) {
  static std::once_flag once;
  std::call_once(once, [] { qor_tesna::plugin_v4::register_chat_plugin(); });
  const vopa::object<test_session> s = managed_session(qor_tesna::session::SESSION_CLIENT);
  const program_ref p = manager(*s).program_ifc();
  p->plugin_init();
  s->append_chat_session("hello", false, "tag");
  auto* chat = dynamic_cast<chat_session*>(p->get_session_plugin("chat").get());
  ASSERT_NE(chat, nullptr);
  const std::vector<chat_session::chat_line> lines = chat->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("text"), "hello");
  EXPECT_EQ(lines[0].at("tag"), "tag");
  EXPECT_FALSE(p->plugin_entry("chat").wants_peer) << "the chat takes no part in the handshake";
}

}  // namespace
