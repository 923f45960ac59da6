#pragma once

#include <cstdint>
#include <string>

#include "text/hex.h"

// NTLM wire pieces the tests build by hand: little-endian fields and a
// CHALLENGE message.
namespace ntlm_messages {

inline std::string unhex(std::string text) {
  riro::dehexcode(text);
  return text;
}

inline std::string hex(const std::string& bytes) { return riro::hexcode(bytes); }

inline void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

inline void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

inline uint32_t get16(const std::string& in, size_t at) {
  return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
}

inline uint32_t get32(const std::string& in, size_t at) { return get16(in, at) | get16(in, at + 2) << 16; }

// A CHALLENGE message with the server challenge of the published NTLM
// examples (0123456789abcdef).
inline std::string challenge(uint32_t flags, uint32_t target_length = 0, uint32_t target_offset = 0) {
  std::string message("NTLMSSP\0", 8);
  put32(message, 2);
  put16(message, target_length);
  put16(message, target_length);
  put32(message, target_offset);
  put32(message, flags);
  message += unhex("0123456789abcdef");
  message.append(8, '\0');
  return message;
}

}  // namespace ntlm_messages
