#pragma once

namespace vopa {

// Continues a CRC-32 (the IEEE 802.3 polynomial, as zlib, gzip and PNG
// compute it) over data. crc holds a finished CRC value, so starting from 0
// and feeding the bytes in one or more pieces gives the CRC-32 of them all.
// A length of 0 or less changes nothing.
void update_crc_32(unsigned int& crc, const char* data, int length);

}  // namespace vopa
