/*
 * Prints a session's desktop state changes as they come and each viewer's statistics once a
 * second. Notifications reach changed(), which prints values that differ from the last printed
 * ones and subscribes to the statistics of the views it sees; deliveries go to statistics(), which
 * keeps the newest per callback until the ticker thread takes and prints it. One mutex guards the
 * shared maps and is not held while printing or calling the host. The two counted helpers point
 * back to the watch, so the destructor detaches them before the members go.
 */
#include "tools/console/desktop_watch.h"

#include <utility>

#include "host_hooks/host_hooks.h"
#include "json/element.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/init_ifc.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/root_state.h"
#include "tools/console/json_line.h"

namespace qor_console {
namespace {

// "view.id_3" of a path "view.id_3.state"; "" when the path is no runner's.
std::string runner_of(const std::string& path) {
  // The search for the dot starts behind the prefix, which holds a dot itself: in
  // "view.id_3.state" it starts at 8, finds 9 and cuts "view.id_3". Without a further dot the
  // whole path is returned.
  for (const char* prefix : {"view.id_", "stream.id_"}) {
    const std::string p = prefix;
    if (path.compare(0, p.size(), p) != 0) continue;
    const std::size_t dot = path.find('.', p.size());
    return path.substr(0, dot);
  }
  return "";
}

// A value of the tree as the console shows it: texts as they are, other
// values as JSON.
std::string shown(const qorjson::element& value) {
  if (const std::string* text = value.c_string()) return *text;
  if (value.kind() == qorjson::kind_null) return "";
  return value.to_javascript();
}

}  // namespace

// The tree's watcher of the node; it may outlive the watch (the tree lets
// go of it later), so it reaches the watch only while it is attached.
class desktop_watch::watcher final : public plugin_abi::self_counted<plugin_abi::state_notify_ifc> {
 public:
  explicit watcher(desktop_watch* owner) : m_owner(owner) {}
  void notify(xapi_in<std::string> path) override {
    // Held during the whole call, so that detach() waits for a running notification and none
    // reaches the owner afterwards.
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_owner) m_owner->changed(path.str());
  }
  void detach() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_owner = nullptr;
  }

 private:
  std::mutex m_mutex;
  desktop_watch* m_owner;
};

class desktop_watch::statistics_sink final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
 public:
  explicit statistics_sink(desktop_watch* owner) : m_owner(owner) {}
  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_owner) m_owner->statistics(name.str(), data.get());
    return 0;
  }
  void detach() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_owner = nullptr;
  }

 private:
  std::mutex m_mutex;
  desktop_watch* m_owner;
};

desktop_watch::desktop_watch(console_output& out, const std::string& session_node)
    : m_out(out),
      m_node(session_node + ".desktop"),
      m_watcher(new watcher(this)),
      m_sink(new statistics_sink(this)) {
  if (plugin_abi::state_ifc* root = plugin::get_root_state()) {
    m_state.state_init(plugin::state(root).get_state_ifc(m_node));
    m_state.state_notify_add("", vopa_abi::refc_obj<plugin_abi::state_notify_ifc>(m_watcher.get_or_null()),
                             false);
  }
  m_ticker = std::thread([this] { tick(); });
}

desktop_watch::~desktop_watch() {
  {
    // Set under the lock, so that the ticker cannot miss it between testing the flag and going to
    // sleep. The lock must be free again before join and detach: the ticker and a running
    // notification may both need it to finish.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_ticker.join();
  m_watcher->detach();
  m_sink->detach();
  if (m_state.ifc)
    m_state.state_notify_del("", vopa_abi::refc_obj<plugin_abi::state_notify_ifc>(m_watcher.get_or_null()));
  // With the helpers detached nothing adds to the map any more, so the swap takes the full list of
  // callbacks to deregister.
  std::map<std::string, std::string> followed;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    followed.swap(m_followed);
  }
  if (plugin_abi::g_init_ifc)
    for (const auto& [name, runner] : followed)
      plugin_abi::g_init_ifc->callback_manage(xapi_in<std::string>(&name), m_sink.get_or_null(), false);
}

void desktop_watch::changed(const std::string& changed_path) {
  // The tree tells the rest of the changed path after the node's own,
  // separator included.
  const std::string path = !changed_path.empty() && changed_path[0] == '.' ? changed_path.substr(1) : changed_path;
  const std::string runner = runner_of(path);
  const bool flag = path == "active_view" || path == "active_stream";
  // An exact match: "view.id_3.state" counts, while "view.id_3" alone or a path below the state is
  // dropped.
  const bool state = !runner.empty() && path == runner + ".state";
  if (!flag && !state && !(runner.empty() && path.empty())) return;
  // A change of the node itself (a whole value written at once): every
  // key it holds is looked at again.
  std::vector<std::string> keys;
  if (path.empty()) {
    const qorjson::element all = m_state.state_get_raw("");
    for (const char* name : {"active_view", "active_stream"})
      if (all.c_get(name)) keys.push_back(name);
  } else {
    keys.push_back(path);
  }
  for (const std::string& key : keys) {
    const std::string value = shown(m_state.state_get_raw(key));
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      // emplace leaves an existing entry alone: a known key with the same value is skipped, a
      // changed one is overwritten below. A key seen for the first time is printed even when its
      // value is empty.
      auto [at, added] = m_printed.emplace(key, value);
      if (!added && at->second == value) continue;
      at->second = value;
    }
    m_out.print(json_line().text("cb", "desktop_state").text("key", key).text("value", value));
    const std::string of = runner_of(key);
    if (of.compare(0, 5, "view.") == 0 && value != "deleted") follow_view(of);
  }
}

void desktop_watch::follow_view(const std::string& runner) {
  // The callback's name is the node's name with its dots as underscores.
  std::string name = runner;
  for (char& c : name)
    if (c == '.') c = '_';
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Entered before registering, so that the first delivery already finds its name in m_followed.
    // A later state change of the same view returns here and does not register twice.
    if (!m_followed.emplace(name, runner).second) return;
  }
  if (plugin_abi::g_init_ifc)
    plugin_abi::g_init_ifc->callback_manage(xapi_in<std::string>(&name), m_sink.get_or_null(), true);
}

void desktop_watch::statistics(const std::string& callback, const vopa::netbuf& data) {
  std::map<std::string, std::string> values;
  try {
    // data is const, so the packet is popped from a copy. If that throws, this delivery is dropped
    // and the values stored before it stay.
    vopa::netbuf copy = data;
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(copy, values);
  } catch (const vopa::exception&) {
    return;
  }
  json_line line;
  for (const auto& [key, value] : values) line.text(key, value);
  std::lock_guard<std::mutex> hold(m_mutex);
  // Replaces what has not been printed yet: of ten deliveries between two ticks only the last goes
  // out.
  if (m_followed.count(callback)) m_latest[callback] = line.str();
}

void desktop_watch::tick() {
  std::unique_lock<std::mutex> hold(m_mutex);
  for (;;) {
    // The predicate lets a stop end the wait early and sends a spurious wake-up back to waiting.
    m_wake.wait_for(hold, std::chrono::seconds(1), [&] { return m_stopping; });
    if (m_stopping) return;
    std::map<std::string, std::string> latest;
    // Taking the map empties the store, so a viewer that sent nothing since the last tick prints
    // nothing.
    latest.swap(m_latest);
    const std::map<std::string, std::string> followed = m_followed;
    hold.unlock();
    for (const auto& [name, values] : latest)
      m_out.print(json_line()
                      .text("cb", "view_statistics")
                      .text("view", followed.count(name) ? followed.at(name) : name)
                      .json("statistics", values));
    hold.lock();
  }
}

}  // namespace qor_console
