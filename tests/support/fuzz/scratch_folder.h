#pragma once

#include <string>

namespace qor::fuzz {

// A private folder of this fuzz process under the temporary folder, made on
// first use and removed with everything in it when the process ends, so that
// replaying a corpus in every test run leaves nothing behind. Aborts when
// the folder cannot be made.
const std::string& scratch_folder();

}  // namespace qor::fuzz
