#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// What a log line shows of HTTP bytes that were sent or received: the head
// only (up to and including the empty line that ends it; bytes after it are
// tunnel or body data and stay out of the log), at most max_http_log_bytes of
// it, and the value of every "Proxy-Authorization" field replaced by a
// placeholder so no credential reaches the log.
inline constexpr int max_http_log_bytes = 2048;
std::string http_log_text(const netbuf& bytes);

}  // namespace vopa
