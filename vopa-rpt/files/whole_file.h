#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vopa {

class netbuf;

// Reading and writing a small file in one call: settings, markers, the
// error-report hand-over. Every failure throws vopa::exception in its
// system-error form, naming the failing call and the path.

// Empties into and reads the whole file (an empty file reads as empty).
void get_file(std::string& into, std::string path);
// The same in steps of block bytes (65536 for 0), each read straight into
// the buffer.
void get_file(netbuf& into, std::string path, std::size_t block = 0);

// Writes the file anew so that a reader, or the next start after a crash or
// with a full disk, finds either the old content or the whole new one: the
// data goes to a new file beside path, is synced to disk and then renamed
// over path; on failure the new file is removed and path is untouched. A
// symbolic link at path is replaced, not written through.
//
// mode: the permissions of the new file (less the umask), e.g. 0600 for
// settings and secrets. Without it the file keeps the permissions of the one
// it replaces, and a new file gets 0666 less the umask. The owner of a
// replaced file is kept where this process may give files away.
//
// A crash can leave a stray "<path>.<pid>.<n>.tmp" beside path.
void put_file(std::string path, const std::string& data, std::optional<mode_t> mode = std::nullopt);
void put_file(std::string path, const netbuf& data, std::optional<mode_t> mode = std::nullopt);

}  // namespace vopa
