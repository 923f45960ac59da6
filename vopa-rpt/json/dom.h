#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/refc_obj.h"
#include "json/element.h"
#include "json/modify.h"

namespace qorjson {

// Told what changed at and below a subscribed path.
class i_dom_notify_sink : public virtual vopa::refc_obj_class {
 public:
  // One call per change or transaction: for every changed path that begins
  // with the subscribed path's characters, the rest of the changed path and
  // the element now there (null when the path was removed), in ascending
  // order of changed path. Called on the changing thread with the document
  // lock held, so the sink may read or change the document; it must not wait
  // for another thread that needs the same document.
  virtual void notify(const std::vector<qorjson::modify>& changes) = 0;
  ~i_dom_notify_sink() override = default;
};

// A JSON document that many threads read and change and that tells its
// subscribers what changed. Every operation holds the document's recursive
// lock for its whole length.
//
// A change to a path is applied as a batch: a container value replaces the
// path with an empty container and then sets each member or item as a
// change of its own, so subscribers of deeper paths hear of every leaf; a
// null value removes the path. Missing objects on the way are created, and
// a component ending in "[]" appends to the array it names.
class i_dom : public virtual vopa::refc_obj_class {
 public:
  // A transaction: holds the document lock from begin_modify until commit,
  // discard or its deletion, so it must end on the thread that began it.
  class i_modify {
   public:
    virtual ~i_modify() = default;
    // The element at prefix_path(prefix, path) as the document stands
    // (pending changes are not visible), or null. Throws the function
    // exception "get" once the transaction has ended.
    virtual const element* get(std::string_view path) = 0;
    // Adds a pending change of prefix_path(prefix, path) and returns its
    // element, null until the caller fills it (left null, it removes the
    // path). The reference stays valid until the next change.
    virtual element& change(std::string_view path) = 0;
    // Drops the pending changes and releases the lock; later calls do
    // nothing.
    virtual void discard() = 0;
    // Applies the pending changes as one batch, notifies, and releases the
    // lock, also when a sink throws; later calls do nothing.
    virtual void commit() = 0;
  };

  // Begins a transaction and commits it at the end of the scope:
  //   { qorjson::i_dom::modify tx(dom, "cfg"); tx->change("x") = encode(1); }
  class modify {
   public:
    modify(const vopa::refc_obj<i_dom>& dom, const std::string& prefix);
    // Commits. A sink's exception leaves the destructor unless another
    // exception is already unwinding the scope; then it is dropped.
    ~modify() noexcept(false);
    modify(const modify&) = delete;
    modify& operator=(const modify&) = delete;

    i_modify* operator->() const { return m_transaction.get(); }

   private:
    std::unique_ptr<i_modify> m_transaction;
    int m_exceptions_at_start;
  };

  ~i_dom() override = default;

  // Adds the sink to the path's subscribers (once per path; an empty handle
  // is ignored). With notify_current and an element at the path, the sink
  // is told one record {"", copy of the element} at once, under the lock,
  // so no later change can reach it first.
  virtual void subscribe(const std::string& path, const vopa::refc_obj<i_dom_notify_sink>& sink,
                         bool notify_current) = 0;
  // Removes the sink from the path's subscribers, if it is there.
  virtual void unsubscribe(const std::string& path,
                           const vopa::refc_obj<i_dom_notify_sink>& sink) = 0;

  // One change, applied and notified as a batch of one.
  virtual void set(const std::string& path, const element& value) = 0;
  virtual void set_number(const std::string& path, const long long& value) = 0;
  virtual void set_string(const std::string& path, const std::string& value) = 0;

  // A copy of the element at the path, or null.
  virtual element get(const std::string& path) = 0;
  // The number element at the path, else the fallback; *found tells which.
  virtual long long get_number(const std::string& path, bool* found, long long fallback) = 0;
  // The string element (not a netbuf) at the path, else the fallback.
  virtual std::string get_string(const std::string& path, bool* found, std::string fallback) = 0;
  // The whole tree as dump_element_html.
  virtual void dump_html(std::string& out) = 0;

  // Takes the document lock and returns a transaction that holds it; the
  // caller owns the transaction.
  virtual std::unique_ptr<i_modify> begin_modify(const std::string& prefix) = 0;
};

// A new document holding a copy of `initial`, without subscribers.
vopa::refc_obj<i_dom> create_dom(const element& initial);

// The path below a prefix: the prefix for an empty path, the path for an
// empty prefix, else both joined with "." unless the prefix ends with "." or
// the path begins with one.
std::string prefix_path(std::string_view prefix, std::string_view path);

}  // namespace qorjson
