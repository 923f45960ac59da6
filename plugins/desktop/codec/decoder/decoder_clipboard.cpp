// The clipboard exchange on the viewing side: the server's text onto the
// local clipboard, and both clipboards cleared when the exchange is turned
// off. Outgoing text leaves with the next update request.
#include <string>

#include "decoder/decoder.h"
#include "drivers/clipboard_driver.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"
#include "trackers/clipboard_latin1.h"

namespace jorm {

void decoder::handle_server_cut_text(std::string text) {
  if (!m_clipboard_enabled || !m_control_enabled || !m_clipboard) return;
  clipboard_from_latin1(text, m_server_unicode_clipboard);
  // The local clipboard failing is no fault of the stream: logged, and the
  // stream goes on.
  vopa::notify_sink("decoder", [&] { m_clipboard->set_clipboard(text); });
}

void decoder::post_clipboard_enabled(bool on) {
  post_task([this, on] {
    const std::int32_t state = m_state.load();
    if (!on && (state == state_message || state == state_update)) clear_clipboards();
    m_clipboard_enabled = on;
    m_transport.get()->set_clipboard_enabled(on);
  });
}

void decoder::clear_clipboards() {
  vopa::errlog("decoder").log(0, "clearing clipboard");
  std::string empty;
  clipboard_to_latin1(empty, m_server_unicode_clipboard);
  stream_out_nb out;
  out.write_cut_text(empty, msg_client_cut_text);
  send_output(out);
  if (m_clipboard) vopa::notify_sink("decoder", [&] { m_clipboard->set_clipboard(std::string()); });
}

}  // namespace jorm
