#pragma once

#include <string>

#include "base/exception.h"

namespace qor_test {

// The text of the vopa::exception that f throws; "" when it throws none.
template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace qor_test
