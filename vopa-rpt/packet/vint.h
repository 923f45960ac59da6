#pragma once

#include "netbuf/netbuf.h"

namespace vopa {

// Variable-length unsigned integers, read from the front of a buffer: groups
// of 7 bits, lowest group first, bit 7 set on every byte but the last; 0 is
// the single byte 00 and 2^64-1 takes ten bytes.

// Appends the encoded value when `at_end` is set, else puts it in front.
void vint_push(netbuf& buf, unsigned long long value, bool at_end);

// Decodes a value from the front without consuming it. True with the value
// and the number of bytes it took when a whole one is there; false, leaving
// both alone, when the buffer ends inside it (wait for more data). Throws
// the function exception "vint_read_front" when ten bytes do not end it.
bool vint_read_front(const netbuf& buf, unsigned long long& value, int& length);

// As vint_read_front, and on success removes the bytes.
bool vint_pop_front(netbuf& buf, unsigned long long& value);

}  // namespace vopa
