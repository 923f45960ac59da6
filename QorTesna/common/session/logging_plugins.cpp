/*
 * Stands in for a plug-in manager by turning requests into log lines through note, which takes its
 * log area from the session given to init. Most calls end there; reconnecting_session also sends
 * the program version to the peer over the session's channel, and invoke_callback unpacks chat
 * lines so that their text reaches the log.
 */
#include "session/logging_plugins.h"

#include <map>
#include <string>

#include "base/exception.h"
#include "base/fmt.h"
#include "config_init/tesna_version.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna {

void logging_plugins::note(const std::string& text) const {
  // Before init there is no session, and the area falls back to "plugins".
  const char* area = m_session ? m_session->name().c_str() : "plugins";
  vopa::errlog(area).log(0, "plugins: " + text);
}

void logging_plugins::init(session* owner, bool client) {
  // A plain pointer that clear does not reset: the session must outlive the later calls, as note
  // reads its name each time.
  m_session = owner;
  note(vopa::format("init client: %1%", client));
}

void logging_plugins::clear() { note("clear"); }

void logging_plugins::reconnecting_session() {
  note("reconnecting_session");
  if (!m_session) return;
  vopa::object<vopa::rptSafeChannel> channel = m_session->channel();
  // Without a channel the version is not sent, and nothing here tries again later.
  if (!channel) return;
  std::string command = std::string("version ") + tesna_version();
  channel->send(-1, vopa::netbuf::from_string(command));
}

void logging_plugins::connected() { note("connected"); }

void logging_plugins::received_channel(int sub_channel, const vopa::netbuf& data) {
  note(vopa::format("data on channel %1% (%2% bytes) dropped", sub_channel, data.size()));
}

int logging_plugins::invoke_callback(const char* name, const vopa::netbuf& data) const {
  const std::string callback = name ? name : "";
  // No chat window shows the session's own lines yet: the log keeps them.
  if (callback == "chat.append") {
    std::map<std::string, std::string> line;
    // data is const while pop works on a modifiable packet, so it gets a copy.
    vopa::netbuf packet = data;
    try {
      vopa::vopa_packet<std::map<std::string, std::string>>::pop(packet, line);
    } catch (const vopa::exception&) {
      // Drops entries read before the failure; the line is then logged with an empty tag and text.
      line.clear();
    }
    note(vopa::format("chat line not shown: [%1%] %2%", line["tag"], line["text"]));
    return 1;
  }
  note(vopa::format("callback %1% not handled", callback));
  return 1;
}

void logging_plugins::forward_to_sysinfo_init(const std::string&) { note("sysinfo init dropped"); }

void logging_plugins::forward_to_sysinfo(const std::string&) { note("sysinfo command dropped"); }

void logging_plugins::forward_to_deskop(const std::string&) { note("desktop command dropped"); }

void logging_plugins::plugins_handle_message(const std::string&) { note("handshake message dropped"); }

void logging_plugins::query_server_plugins() { note("query_server_plugins"); }

void logging_plugins::plugins_prepare_download(const vopa::refc_obj<plugin_def>& def) {
  // def must not be null. The number is the download_result set by the downloader, for example 1
  // after a completed download.
  note(vopa::format("download of %1% ended (%2%)", def->full_name(), def->download_result));
}

}  // namespace qor_tesna
