/*
 * Commits a transaction when its scope ends, and joins a prefix and a path into one document path.
 */
#include "json/dom.h"

#include <exception>

namespace qorjson {

i_dom::modify::modify(const vopa::refc_obj<i_dom>& dom, const std::string& prefix)
    : m_transaction(dom->begin_modify(prefix)), m_exceptions_at_start(std::uncaught_exceptions()) {}

i_dom::modify::~modify() noexcept(false) {
  // A transaction begun while an exception is already unwinding starts with a count of 1, so its
  // own normal end still lets a sink's exception out.
  if (std::uncaught_exceptions() <= m_exceptions_at_start) {
    m_transaction->commit();
    return;
  }
  // Two exceptions cannot leave a scope at once: a sink's is dropped.
  try {
    m_transaction->commit();
  } catch (...) {
  }
}

std::string prefix_path(std::string_view prefix, std::string_view path) {
  if (path.empty()) return std::string(prefix);
  if (prefix.empty()) return std::string(path);
  std::string joined(prefix);
  if (prefix.back() != '.' && path.front() != '.') joined += '.';
  joined += path;
  return joined;
}

}  // namespace qorjson
