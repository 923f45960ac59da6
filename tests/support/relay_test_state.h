#pragma once

#include <string>

#include "tools/relay/relay_credentials.h"

namespace qor_test {

// The relay's state folders that the build made for the tests: the main one,
// or the other one with a CA of its own. Tests copy one before they use it.
std::string relay_test_state(bool other = false);

// Copies a state folder's files into `folder`, which exists.
void copy_relay_test_state(const std::string& folder, bool other = false);

// The credentials of the main test state, loaded once per process from a
// copy.
const standin::relay_credentials& relay_test_credentials();

}  // namespace qor_test
