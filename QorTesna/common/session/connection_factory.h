#pragma once

// Temporary: the interface this header will have, so that the connection
// step builds until the real header lands (wip_others.cpp defines it).

#include "runtime/object.h"
#include "runtime/rec_mutex.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"

namespace qor_tesna {

// Where the session's reliable channel gets its end-to-end channels. Holds a
// counted handle of its session until clear(): at the end of the session, or
// after a failed first connection step (otherwise the two keep each other).
class session::connection_factory : public vopa::rptChannelFactory {
 public:
  explicit connection_factory(vopa::object<session> owner);
  vopa::object<vopa::rptChannel> get_channel(vopa::object<vopa::rptChannelSink> sink) override;
  void clear();

 private:
  vopa::rec_mutex m_mutex;
  vopa::object<session> m_session;
};

}  // namespace qor_tesna
