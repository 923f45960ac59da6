#pragma once

#include <string>

#include "plugin_abi/refc_obj.h"
#include "plugin_host/chat_transcript.h"
#include "plugin_host/post_rec_data.h"

namespace plugin {
class state;
}

namespace qor_tesna::plugin_v4 {

// The hooks a desk installs each time the peer's "version" is handled: the
// chat transcript hook under "chat.live" when "options.send_chat_live" is
// 1, the recording hook under "rec.data", "rec.clear" and "rec.resend"
// when "options.send_rec_data" is 1. A repeated install first takes the
// hooks of the last one out of the callback table, so every line and every
// recording reaches the server once.
//
// Held by the session program interface; not guarded: the manager installs
// from the one thread that handles the peer's commands.
class desk_upload_hooks {
 public:
  // Replaces the hooks. program is where they are registered; the session
  // carries their messages; session_state holds the options and the fields
  // of the upload header; area is the log area of the program interface.
  // A new recording hook sends its upload header as the first "rec".
  void install(plugin_abi::session_program_ifc& program, qor_tesna::session* session,
               const plugin::state& session_state, const std::string& area);
  // Takes both hooks out of the callback table.
  void remove(plugin_abi::session_program_ifc& program);

  const vopa_abi::refc_obj<post_rec_data>& recording() const { return m_recording; }
  const vopa_abi::refc_obj<chat_transcript>& transcript() const { return m_transcript; }

  // The names the recording hook is registered under.
  static constexpr const char* recording_names[] = {"rec.data", "rec.clear", "rec.resend"};
  static constexpr const char* transcript_name = "chat.live";

 private:
  vopa_abi::refc_obj<post_rec_data> m_recording;
  vopa_abi::refc_obj<chat_transcript> m_transcript;
};

}  // namespace qor_tesna::plugin_v4
