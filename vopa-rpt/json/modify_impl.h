#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/refc_obj.h"
#include "json/dom.h"
#include "json/element.h"
#include "json/modify.h"

namespace qorjson {

class dom_impl;

// A transaction of a dom_impl: owns the document lock that begin_modify
// took, and a handle that keeps the document alive, until it ends.
class modify_impl : public i_dom::i_modify {
 public:
  // Takes over the lock already held on `dom`.
  modify_impl(vopa::refc_obj<dom_impl> dom, std::string prefix);
  // Releases the lock of a transaction still open, applying nothing.
  ~modify_impl() override;
  modify_impl(const modify_impl&) = delete;
  modify_impl& operator=(const modify_impl&) = delete;

  const element* get(std::string_view path) override;
  element& change(std::string_view path) override;
  void discard() override;
  void commit() override;

 private:
  vopa::refc_obj<dom_impl> m_dom;  // empty once the transaction has ended
  std::vector<qorjson::modify> m_changes;
  std::string m_prefix;
};

}  // namespace qorjson
