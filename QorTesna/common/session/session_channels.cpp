// The end-to-end session channel: the framed channel over TLS over the
// relay's session service "QORT2". The desk is the TLS server; the client
// verifies that the desk's certificate chains to its trusted CA.
#include "base/exception.h"
#include "base/fmt.h"
#include "session/session.h"
#include "session/session_tls.h"
#include "tls/rpt_xyssl.h"
#include "tls/xyssl_ctx.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace qor_tesna {

vopa::object<vopa::rptChannel> session::establish_session_channels(vopa::object<vopa::rptChannelSink> sink) {
  log("establish_session_channels");
  const bool desk = m_session_type.load() == SESSION_DESK;
  vopa::object<vopa::rptChannel> channel;
  vopa::object<vopa::rptXYSSL> tls;
  try {
    channel = vopa::object<vopa::rptChannel>(new vopa::rptChannel(std::move(sink)));
    vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
    setup_session_tls(*context, session_tls_files(m_config), desk);
    tls = vopa::object<vopa::rptXYSSL>(new vopa::rptXYSSL(channel, context, desk));
  } catch (const vopa::exception& e) {
    log(vopa::format("%1%", e.description()));
    throw;
  }
  // Failing to reach the peer through the relay may mend itself: the
  // reliable channel tries again.
  try {
    tls->start(mux()->get_session_transport(tls));
    channel->start(tls);
  } catch (const vopa::exception& e) {
    log(vopa::format("error in start2: %1%", e.description()));
    throw vopa::repeat_connect();
  }
  return channel;
}

}  // namespace qor_tesna
