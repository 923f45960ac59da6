#pragma once

#include <string>

#include "base/exception.h"
#include "json/element.h"
#include "runtime/fut.h"

namespace qor_test {

inline qorjson::element text_value(const std::string& s) {
  qorjson::element e;
  e.make_string() = s;
  return e;
}

// What a call's future holds: its value's text, "failed: " and the
// exception's text, or "pending".
inline std::string outcome_of(const vopa::fut<qorjson::element>& f) {
  if (const vopa::exception* e = f.try_exception()) return "failed: " + e->description();
  try {
    const qorjson::element value = f.get();
    const std::string* s = value.c_string();
    return s ? *s : "not text";
  } catch (...) {
    return "pending";
  }
}

// The integer an operation throws, or 0 when it throws none.
template <class F>
int thrown_int(F&& f) {
  try {
    f();
  } catch (int n) {
    return n;
  }
  return 0;
}

}  // namespace qor_test
