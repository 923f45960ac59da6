/*
 * Guards one element tree with a recursive lock and turns each change into a batch that is stored
 * first and told to the sinks afterwards. The setters wrap their value in a single record and go
 * through apply, which transactions use for their records too. The reading methods finish copying
 * their result while the lock is held.
 */
#include "json/dom_impl.h"

#include <utility>

#include "json/change_batch.h"
#include "json/json_dump.h"
#include "json/modify_impl.h"
#include "json/typed_value.h"

namespace qorjson {

dom_impl::dom_impl(const element& initial) : m_root(initial) {}

void dom_impl::subscribe(const std::string& path, const vopa::refc_obj<i_dom_notify_sink>& sink,
                         bool notify_current) {
  if (!sink) return;
  vopa::rec_lock hold(m_lock);
  // Added before the path is looked up, so a path with no element yet can be subscribed too.
  add(path, sink);
  if (!notify_current) return;
  const element* current = m_root.c_get(path);
  if (!current) return;
  // Told under the lock like every other record, so a change made by
  // another thread meanwhile cannot reach the sink before this one.
  std::vector<qorjson::modify> record;
  record.emplace_back(std::string(), *current);
  sink->notify(record);
}

void dom_impl::unsubscribe(const std::string& path, const vopa::refc_obj<i_dom_notify_sink>& sink) {
  vopa::rec_lock hold(m_lock);
  remove(path, sink);
}

void dom_impl::set(const std::string& path, const element& value) {
  vopa::rec_lock hold(m_lock);
  std::vector<qorjson::modify> records;
  records.emplace_back(path, value);
  apply(records);
}

void dom_impl::set_number(const std::string& path, const long long& value) {
  set(path, encode(value));
}

void dom_impl::set_string(const std::string& path, const std::string& value) {
  set(path, encode(value));
}

element dom_impl::get(const std::string& path) {
  vopa::rec_lock hold(m_lock);
  const element* found = m_root.c_get(path);
  // The copy is finished before hold releases the lock. A null element and a missing path give the
  // same result.
  return found ? *found : element();
}

long long dom_impl::get_number(const std::string& path, bool* found, long long fallback) {
  vopa::rec_lock hold(m_lock);
  const element* e = m_root.c_get(path);
  const long long* number = e ? e->c_number() : nullptr;
  if (found) *found = number != nullptr;
  return number ? *number : fallback;
}

std::string dom_impl::get_string(const std::string& path, bool* found, std::string fallback) {
  vopa::rec_lock hold(m_lock);
  const element* e = m_root.c_get(path);
  // Only a string element counts; a netbuf or raw javascript does not.
  const bool is_string = e && e->kind() == kind_string;
  if (found) *found = is_string;
  return is_string ? *e->c_string() : std::move(fallback);
}

void dom_impl::dump_html(std::string& out) {
  vopa::rec_lock hold(m_lock);
  out = dump_element_html(m_root);
}

std::unique_ptr<i_dom::i_modify> dom_impl::begin_modify(const std::string& prefix) {
  // On success the lock stays held for the transaction to release. If building the transaction
  // throws, no one else would release it, so the handler below does.
  m_lock.lock();
  try {
    return std::make_unique<modify_impl>(vopa::refc_obj<dom_impl>(this), prefix);
  } catch (...) {
    m_lock.unlock();
    throw;
  }
}

void dom_impl::apply(const std::vector<qorjson::modify>& records) {
  if (records.empty()) return;
  const change_batch batch(m_root, records);
  record_lists lists;
  // The whole batch is stored before the first collect runs, so sinks are told of the finished
  // tree. The entries point into batch, which has to outlive this loop.
  for (const auto* entry : batch.apply(m_root)) collect(entry->first, *entry->second, lists);
  deliver(lists);
}

vopa::refc_obj<i_dom> create_dom(const element& initial) {
  return vopa::refc_obj<i_dom>(new dom_impl(initial));
}

}  // namespace qorjson
