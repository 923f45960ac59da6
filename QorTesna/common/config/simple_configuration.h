#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "json/dom.h"
#include "runtime/rec_mutex.h"

namespace qor_tesna {

// The view behind configuration_simple: every operation goes to the
// document at prefix_path(root, key).
//
// Watchers: one document subscription per watcher and full path, held in the
// watcher table by an adapter (conf_notify) that keeps one reference to the
// watcher. Adding a watcher where it already watches ends the earlier
// subscription, so it hears each change once; removing ends it. Clearing
// the table (also at destruction) forgets the adapters but leaves their
// subscriptions in the document, which keep the watchers alive and called
// until removed.
class simple_configuration : public configuration_i {
 public:
  class conf_notify;

  simple_configuration(vopa::refc_obj<qorjson::i_dom> document, std::string root);
  ~simple_configuration() override;

  bool get_element(const std::string& key, qorjson::element& out) override;
  unsigned get_size(const std::string& key) override;
  void set_element(const std::string& key, const qorjson::element& value) override;
  void erase(const std::string& key) override;
  std::string full_path(const std::string& key) override;
  void notify_manage(const std::string& key, const watcher& w, bool add,
                     bool send_current) override;
  void notify_clear() override;

 private:
  using watcher_key = std::pair<const plugin_abi::state_notify_ifc*, std::string>;
  using adapter = vopa::refc_obj<conf_notify>;

  void add_watcher(const std::string& path, const watcher& w, bool send_current);
  void remove_watcher(const std::string& path, const watcher& w);

  // Guards m_watchers only; never held while calling into the document.
  vopa::rec_mutex m_mutex;
  vopa::refc_obj<qorjson::i_dom> m_document;
  const std::string m_root;
  std::map<watcher_key, adapter> m_watchers;
};

// Forwards the document's changes to one watcher, one call per change with
// the path relative to the watched one.
class simple_configuration::conf_notify : public qorjson::i_dom_notify_sink {
 public:
  explicit conf_notify(watcher w) : m_watcher(std::move(w)) {}
  void notify(const std::vector<qorjson::modify>& changes) override;

  // Stops the calls at once. A delivery already under way works from the
  // subscribers it found, so without this a watcher replaced or removed by
  // another watcher of the same change would still hear that change.
  void retire() { m_retired.store(true); }

 private:
  watcher m_watcher;
  std::atomic<bool> m_retired{false};
};

}  // namespace qor_tesna
