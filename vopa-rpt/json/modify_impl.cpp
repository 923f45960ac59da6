#include "json/modify_impl.h"

#include <utility>

#include "base/exception.h"
#include "json/dom_impl.h"

namespace qorjson {

namespace {

// Lets go of the lock a transaction held when the scope ends, also when a
// sink throws while the batch is notified.
class release_at_end {
 public:
  explicit release_at_end(vopa::rec_mutex& lock) : m_lock(lock) {}
  ~release_at_end() {
    try {
      m_lock.unlock();
    } catch (const vopa::exception&) {
      // Only a transaction ended on another thread than it began fails
      // here; there is nothing left to undo.
    }
  }
  release_at_end(const release_at_end&) = delete;
  release_at_end& operator=(const release_at_end&) = delete;

 private:
  vopa::rec_mutex& m_lock;
};

}  // namespace

modify_impl::modify_impl(vopa::refc_obj<dom_impl> dom, std::string prefix)
    : m_dom(std::move(dom)), m_prefix(std::move(prefix)) {}

modify_impl::~modify_impl() { discard(); }

const element* modify_impl::get(std::string_view path) {
  return m_dom->root().c_get(prefix_path(m_prefix, path));
}

element& modify_impl::change(std::string_view path) {
  return m_changes.emplace_back(prefix_path(m_prefix, path), element()).value;
}

void modify_impl::discard() {
  if (!m_dom) return;
  // The handle goes after the lock: it may be the document's last one.
  const vopa::refc_obj<dom_impl> dom = std::move(m_dom);
  m_changes.clear();
  const release_at_end release(dom->lock());
}

void modify_impl::commit() {
  if (!m_dom) return;
  const vopa::refc_obj<dom_impl> dom = std::move(m_dom);
  const std::vector<qorjson::modify> changes = std::move(m_changes);
  m_changes.clear();
  const release_at_end release(dom->lock());
  dom->apply(changes);
}

}  // namespace qorjson
