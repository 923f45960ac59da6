/*
 * Registers the chat and recording hooks in a program's callback table according to the session's
 * options, and takes them out again. The members hold the hooks between calls, because removal has
 * to name the same pointers that were registered. An install starts with a removal and then builds
 * new hooks from the current options.
 */
#include "plugin_host/desk_upload_hooks.h"

#include "log/errlog.h"
#include "packet/packet.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_host/plugins.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "plugin_host/upload_header.h"
#include "plugin_state/state.h"
#include "runtime/notify_sink.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"

namespace qor_tesna::plugin_v4 {

namespace {

void manage(plugin_abi::session_program_ifc& program, const std::string& name,
            plugin_abi::callback_ifc* hook, bool add) {
  program.callback_manage(xapi_in<std::string>(&name), hook, add);
}

// A missing key counts as off, and so does a number other than 1, such as 2.
bool option_on(const plugin::state& session_state, const std::string& key) {
  long long value = 0;
  return session_state.state_get(key, value) && value == 1;
}

}  // namespace

void desk_upload_hooks::remove(plugin_abi::session_program_ifc& program) {
  if (m_recording) {
    // Must come before the reset, which gives up the pointer that the removal passes to the table.
    for (const char* name : recording_names) manage(program, name, m_recording.get(), false);
    m_recording.reset();
  }
  if (m_transcript) {
    manage(program, transcript_name, m_transcript.get(), false);
    m_transcript.reset();
  }
}

void desk_upload_hooks::install(plugin_abi::session_program_ifc& program, qor_tesna::session* session,
                                const plugin::state& session_state, const std::string& area) {
  // Runs before the options are read, so an option switched off since the last install leaves no
  // hook behind.
  remove(program);
  vopa::errlog log(area.c_str());
  if (option_on(session_state, "options.send_chat_live")) {
    log.log(0, "installing chat transcript hook");
    m_transcript = vopa_abi::refc_obj<chat_transcript>(new chat_transcript(session, &program));
    manage(program, transcript_name, m_transcript.get(), true);
  }
  if (option_on(session_state, "options.send_rec_data")) {
    // Built before the hook is created: if this throws, no recording hook has been registered.
    const vopa::netbuf header = upload_header_record(upload_header(session_state));
    log.log(0, "installing recording hook");
    m_recording = vopa_abi::refc_obj<post_rec_data>(new post_rec_data(session, &program));
    for (const char* name : recording_names) manage(program, name, m_recording.get(), true);
    // The hook keeps the header as well, so that it can go out again on a resend.
    m_recording->set_upload_header(header);
    // The server learns of the recording with its header; a header that
    // cannot be sent now goes with the next "rec.resend".
    vopa::notify_sink(area.c_str(), [&] {
      vopa::object<vopa::rptMsg> service;
      if (session) service = session->msg_ch();
      // Without a session or channel only this first message is skipped; the hook stays
      // registered.
      if (!service) return;
      vopa::rptMsgCall call = service->call("rec");
      vopa::vopa_packet<vopa::netbuf>::push(call.data, header);
      !call;
    });
  }
}

// Everything comes from the one program, whose name serves as the log area.
void install_desk_hooks(const program_ref& program) {
  program->upload_hooks.install(*program, program->session, program->session_state, program->name);
}

}  // namespace qor_tesna::plugin_v4
