#pragma once

#include <ostream>

namespace qor_test {

// Table cases with a `name` member print as that name in test failures and
// parameterised test names.
template <class Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
  return out << c.name;
}

}  // namespace qor_test
