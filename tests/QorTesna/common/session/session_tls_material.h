#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "session/session_tls.h"
#include "support/child_process.h"
#include "support/test_files.h"

// The session channel's TLS material for tests: the build tree's set, and a
// second set made by the generator once per test process, whose CA has
// nothing to do with the first.
namespace qor_tls_test {

inline qor_tesna::session_tls_paths paths_in(const std::string& folder) {
  return {folder + "/session_ca.pem", folder + "/session_desk.pem", folder + "/session_dh.pem"};
}

// Runs the generator into folder; true when it succeeded.
inline bool generate(const std::string& folder) {
  qor_test::child_process generator({QOR_SESSION_TLS_PROGRAM, folder}, 2, 2);
  return generator.wait_for(std::chrono::minutes(2)) && generator.exit_code() == 0;
}

inline qor_tesna::session_tls_paths build_material() { return qor_tesna::session_tls_files({}); }

inline const qor_tesna::session_tls_paths& other_material() {
  static const qor_test::temp_folder folder;  // goes when the process ends
  static const bool made = generate(folder.path());
  static const qor_tesna::session_tls_paths paths = paths_in(folder.path());
  EXPECT_TRUE(made) << "the generator failed";
  return paths;
}

}  // namespace qor_tls_test
