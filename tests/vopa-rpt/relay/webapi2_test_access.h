#pragma once

#include <string>

#include "relay/webapi2_client.h"

namespace vopa {

// Reaches into a web API client for tests that drive it without a relay:
// puts it into a state and runs its private steps directly.
struct webapi2_client_test_access {
  static long long channel(webapi2_client& c) {
    rec_lock lock(c.m_mutex);
    return c.m_channel;
  }
  // The state the connect step leaves behind: the handle is the transport
  // and the channel is open; the session parameters go with the next request.
  static void open(webapi2_client& c, autotransport* transport, long long channel) {
    rec_lock lock(c.m_mutex);
    c.m_transport = transport;
    c.m_channel = channel;
    c.m_send_params = true;
  }
  // The state of a client whose connect step is under way.
  static void connecting(webapi2_client& c) {
    rec_lock lock(c.m_mutex);
    c.m_channel = 0;
  }
  static autotransport* transport(webapi2_client& c) {
    rec_lock lock(c.m_mutex);
    return c.m_transport;
  }
  static void flush(webapi2_client& c) { c.flush(); }
  static void finish(webapi2_client& c, const std::string& reason) { c.finish(reason); }
  static void received(webapi2_client& c, long long channel, const netbuf& bytes) {
    c.on_received(channel, bytes);
  }
  // The break of the connection, as its event's work on the executor does it.
  static void broken(webapi2_client& c) { c.on_broken("broken"); }
  static void release_transport(webapi2_client& c) { c.release_transport(); }
  static void clean(webapi2_client& c, const std::string& reason) { c.m_calls.clean(reason); }
  static executor work_executor(webapi2_client& c) { return c.m_executor; }
};

}  // namespace vopa
