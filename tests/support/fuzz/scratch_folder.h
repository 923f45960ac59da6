#pragma once

#include <sys/types.h>

#include <string>

namespace qor::fuzz {

// A private folder of this fuzz process, in memory (/dev/shm) where the
// system has it and under the temporary folder otherwise, made on first use and removed with everything in it when the process ends, so that
// replaying a corpus in every test run leaves nothing behind. Aborts when
// the folder cannot be made.
const std::string& scratch_folder();

// Writes content as the file at path with exactly the given mode, replacing
// what was there, without the flush to disk that the program's own writing
// does: inputs come thousands a second. False when it cannot (a name too
// long, say).
bool write_scratch_file(const std::string& path, const std::string& content, mode_t mode = 0600);

}  // namespace qor::fuzz
