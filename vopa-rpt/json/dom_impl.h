#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/rec_mutex.h"
#include "json/dom.h"
#include "json/element.h"
#include "json/modify.h"
#include "json/notification_impl.h"

namespace qorjson {

// The document: one tree, its subscribers and the recursive lock that every
// operation and every open transaction holds. Subscribers are told under
// the lock, on the thread that made the change.
class dom_impl : public i_dom, private notification_impl {
 public:
  explicit dom_impl(const element& initial);

  void subscribe(const std::string& path, const vopa::refc_obj<i_dom_notify_sink>& sink,
                 bool notify_current) override;
  void unsubscribe(const std::string& path, const vopa::refc_obj<i_dom_notify_sink>& sink) override;
  void set(const std::string& path, const element& value) override;
  void set_number(const std::string& path, const long long& value) override;
  void set_string(const std::string& path, const std::string& value) override;
  element get(const std::string& path) override;
  long long get_number(const std::string& path, bool* found, long long fallback) override;
  std::string get_string(const std::string& path, bool* found, std::string fallback) override;
  void dump_html(std::string& out) override;
  std::unique_ptr<i_modify> begin_modify(const std::string& prefix) override;

  // For transactions, which hold the lock from begin_modify on.
  vopa::rec_mutex& lock() { return m_lock; }
  const element& root() const { return m_root; }
  // Applies the records as one batch and notifies; the lock must be held.
  void apply(const std::vector<qorjson::modify>& records);

 private:
  vopa::rec_mutex m_lock;
  element m_root;
};

}  // namespace qorjson
