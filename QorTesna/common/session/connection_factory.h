#pragma once

#include <mutex>

#include "runtime/object.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"

namespace qor_tesna {

// Where the session's reliable channel gets a fresh end-to-end session
// channel, on the channel's reconnect thread, after its start and after
// every reconnect.
//
// It holds a counted handle to its session, because the reconnect thread may
// still call it after the session's last other handle went. The session and
// its factory would then keep each other alive: the end of the session, and
// a first connection step that failed, break that with clear().
class session::connection_factory : public vopa::rptChannelFactory {
 public:
  explicit connection_factory(vopa::object<session> owner);

  // A started session channel delivering to sink. A request to try again
  // (vopa::repeat_connect) passes through; any other failure sets the
  // session's m_reconnect to false, so the status machine ends the session,
  // and is thrown as the user's error text (std::string). Throws
  // vopa::exception "cleared" once clear() has run.
  vopa::object<vopa::rptChannel> get_channel(vopa::object<vopa::rptChannelSink> sink) override;

  // Drops the session handle; a call of get_channel already running keeps
  // its own copy until it returns.
  void clear();

 private:
  std::mutex m_mutex;
  vopa::object<session> m_session;
};

}  // namespace qor_tesna
