#pragma once

#include <string>

namespace vopa {

// Puts content at path so that a reader, or the next start after a crash,
// finds either the old file or the whole new one: the content goes to a new
// file beside path (mode 0600, never through a link), is synced to disk and
// is then renamed over path. Throws vopa::exception "replace_file" naming the
// failing call; nothing is left behind but an old file at path.
void replace_file(const std::string& path, const std::string& content);

}  // namespace vopa
