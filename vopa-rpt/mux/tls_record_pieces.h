#pragma once

#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

// Cuts a stream of whole TLS records into pieces of at most max_bytes each,
// cutting only between records, so that each piece fits one frame. A record
// longer than max_bytes, or bytes that end inside a record header, stay
// whole in a piece of their own. Empty records give no piece.
std::vector<netbuf> tls_record_pieces(const netbuf& records, int max_bytes);

}  // namespace vopa
