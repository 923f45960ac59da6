#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace riro {

// The standard Base64 alphabet (RFC 4648): 64 digits followed by the pad
// character '='. The functions below take any 65-character alphabet of that
// shape.
inline constexpr char base64_encoding[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Base64 of the bytes: exactly 4 * ceil(length / 3) characters, padded.
// Throws the function exception "encode_base64" when the result would not
// fit a netbuf.
vopa::netbuf encode_base64(const char* bytes, int length, const char* alphabet);
vopa::netbuf encode_base64(const vopa::netbuf& bytes, const char* alphabet);

// Decodes in place, four characters at a time; fewer than four characters
// left at the end are ignored. A pad may end only the last group, as the
// fourth character or as the third and fourth. A pad elsewhere, a pad group
// before the end and any byte outside the alphabet (white space included)
// throw vopa::exception "/riro/base64/decode:Decode error", leaving the text
// partly overwritten.
void decode_base64(std::string& text, const char* alphabet);

}  // namespace riro
