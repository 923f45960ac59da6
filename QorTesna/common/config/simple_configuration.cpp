/*
 * Runs reads and writes in a modification scope opened at the view's root, so keys stay relative
 * while the document's lock is held. Subscriptions are made by full path instead, which
 * notify_manage computes before it calls add_watcher or remove_watcher. Where both locks are
 * needed, the document scope is taken first and m_mutex second, and the mutex is released before
 * the document is called.
 */
#include "config/simple_configuration.h"

#include "config/process_document.h"
#include "runtime/notify_sink.h"

namespace qor_tesna {

simple_configuration::simple_configuration(vopa::refc_obj<qorjson::i_dom> document,
                                           std::string root)
    : m_document(std::move(document)), m_root(std::move(root)) {}

simple_configuration::~simple_configuration() { notify_clear(); }

bool simple_configuration::get_element(const std::string& key, qorjson::element& out) {
  qorjson::i_dom::modify scope(m_document, m_root);
  const qorjson::element* found = scope->get(key);
  if (!found) return false;
  // found points into the document's own tree, so the copy must be made before the scope ends.
  out = *found;
  return true;
}

unsigned simple_configuration::get_size(const std::string& key) {
  qorjson::i_dom::modify scope(m_document, m_root);
  const qorjson::element* found = scope->get(key);
  if (!found) return 0;
  if (const auto* object = found->c_object()) return static_cast<unsigned>(object->size());
  if (const auto* array = found->c_array()) return static_cast<unsigned>(array->size());
  return 0;
}

void simple_configuration::set_element(const std::string& key, const qorjson::element& value) {
  qorjson::i_dom::modify scope(m_document, m_root);
  scope->change(key) = value;
}

void simple_configuration::erase(const std::string& key) {
  qorjson::i_dom::modify scope(m_document, m_root);
  scope->change(key);  // left null: removes the key
}

std::string simple_configuration::full_path(const std::string& key) {
  return qorjson::prefix_path(m_root, key);
}

void simple_configuration::notify_manage(const std::string& key, const watcher& w, bool add,
                                         bool send_current) {
  vopa::notify_sink("configuration", [&] {
    if (!w) return;  // nobody to call
    std::string path = full_path(key);
    if (add) {
      add_watcher(path, w, send_current);
    } else {
      remove_watcher(path, w);
    }
  });
}

// Both run under the document lock (an empty modification scope), so a
// writer sees either the old subscription or the new one, and two threads
// managing the same watcher cannot leave a subscription the table lost.
void simple_configuration::add_watcher(const std::string& path, const watcher& w,
                                       bool send_current) {
  // Allocated before the table is touched, so a failure here leaves the earlier subscription
  // working.
  adapter fresh(new conf_notify(w));
  qorjson::i_dom::modify scope(m_document, m_root);
  adapter replaced;
  {
    vopa::rec_lock lock(m_mutex);
    // The raw pointer is a sound key because the stored adapter holds a reference to the watcher:
    // its address cannot be reused while the entry exists. One watcher on two paths has two
    // entries.
    adapter& slot = m_watchers[{w.get_or_null(), path}];
    replaced = std::exchange(slot, fresh);
  }
  // The old adapter is silenced and unsubscribed before the new one subscribes, so the two do not
  // both deliver a change.
  if (replaced) {
    replaced->retire();
    m_document->unsubscribe(path, replaced);
  }
  m_document->subscribe(path, fresh, send_current);
}

void simple_configuration::remove_watcher(const std::string& path, const watcher& w) {
  qorjson::i_dom::modify scope(m_document, m_root);
  adapter removed;
  {
    vopa::rec_lock lock(m_mutex);
    auto it = m_watchers.find({w.get_or_null(), path});
    // A watcher this view does not hold at the path leaves the table and the document as they are.
    if (it == m_watchers.end()) return;
    removed = std::move(it->second);
    m_watchers.erase(it);
  }
  removed->retire();
  m_document->unsubscribe(path, removed);
}

void simple_configuration::notify_clear() {
  std::map<watcher_key, adapter> old;
  {
    vopa::rec_lock lock(m_mutex);
    old.swap(m_watchers);
  }
  // The adapters are released here, outside the mutex.
}

vopa::refc_obj<configuration_i> configuration_simple(const std::string& root) {
  // Views share the document but not the watcher table, so a watcher has to be removed through the
  // view that added it.
  return vopa::refc_obj<configuration_i>(new simple_configuration(process_document(), root));
}

}  // namespace qor_tesna
