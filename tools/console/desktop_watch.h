#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/state_notify_ifc.h"
#include "plugin_state/state.h"
#include "tools/console/console_output.h"

namespace qor_console {

// What the desktop plug-in shows of a session, printed as the front end
// would show it: the runners' states and, once a second, each viewer's
// latest statistics.
//
// The session's "desktop" node holds the runner nodes "view.id_N" and
// "stream.id_N" and the flags "active_view" and "active_stream". Every
// change of a runner's "state" or of a flag prints
//   {"cb":"desktop_state","key":"view.id_1.state","value":"running"}
// A viewer sends its statistics to the host callback named after its node
// ("view_id_1") ten times a second; the last ones of each viewer go out
// once a second as
//   {"cb":"view_statistics","view":"view.id_1","statistics":{...}}
class desktop_watch {
 public:
  // Watches the "desktop" node of the session node (e.g. "ss.1_d").
  desktop_watch(console_output& out, const std::string& session_node);
  // Stops the ticks and lets go of the tree and the host's callbacks.
  ~desktop_watch();
  desktop_watch(const desktop_watch&) = delete;
  desktop_watch& operator=(const desktop_watch&) = delete;

  // A change at or under the node: the path after the node's own.
  void changed(const std::string& changed_path);
  // One delivery of a viewer's statistics (a packet of a string map).
  void statistics(const std::string& callback, const vopa::netbuf& data);

  // The "desktop" node's full path.
  const std::string& node() const { return m_node; }

 private:
  class watcher;
  class statistics_sink;

  // Registers the statistics callback of the viewer with that number once.
  void follow_view(const std::string& runner);
  void tick();

  console_output& m_out;
  const std::string m_node;
  plugin::state m_state;
  vopa_abi::refc_obj<watcher> m_watcher;
  vopa_abi::refc_obj<statistics_sink> m_sink;

  std::mutex m_mutex;
  // The value last printed per key, so that a rewrite of the same value
  // prints nothing.
  std::map<std::string, std::string> m_printed;
  // The viewers whose statistics are followed, by callback name, with their
  // latest values (JSON) not printed yet.
  std::map<std::string, std::string> m_followed;
  std::map<std::string, std::string> m_latest;
  bool m_stopping = false;
  std::condition_variable m_wake;
  std::thread m_ticker;
};

}  // namespace qor_console
