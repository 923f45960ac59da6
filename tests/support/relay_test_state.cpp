/*
 * Finds and copies the relay state folders that the build prepared, and loads the main one's
 * credentials for tests to share.
 */
#include "support/relay_test_state.h"

#include <filesystem>

#include "support/test_files.h"
#include "tools/relay/relay_state.h"

namespace qor_test {

std::string relay_test_state(bool other) {
  return other ? QOR_RELAY_TEST_STATE_OTHER : QOR_RELAY_TEST_STATE;
}

void copy_relay_test_state(const std::string& folder, bool other) {
  std::filesystem::copy(
      relay_test_state(other), folder,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

const standin::relay_credentials& relay_test_credentials() {
  // Initialised once even if threads race here. The temporary copy is removed when the lambda
  // returns; only the loaded credentials remain.
  static const standin::relay_credentials loaded = [] {
    temp_folder copy;
    copy_relay_test_state(copy.path());
    return standin::load_or_make_state(copy.path());
  }();
  return loaded;
}

}  // namespace qor_test
