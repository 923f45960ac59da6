#pragma once

#include <cstdint>
#include <span>

namespace jorm {

// One key event of a special sequence, sent in keysym form.
struct sequence_key {
  std::uint32_t keysym;
  bool down;
};

// A key combination the viewer sends on request, after releasing every key
// it holds: Ctrl-Alt-Del and the Windows-key combinations.
struct special_sequence {
  const char* log_text;
  std::span<const sequence_key> keys;
};

// The sequence of a host key code (IoctlKeySeqCAD, IoctlKeySeqWinLock,
// IoctlKeySeqWinR); null for any other code.
const special_sequence* find_key_sequence(std::uint32_t code);

}  // namespace jorm
