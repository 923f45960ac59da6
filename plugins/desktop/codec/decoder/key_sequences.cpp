/*
 * Keeps the special key combinations as constant tables and picks one by host code. Each table
 * presses its keys in order and releases them in reverse, so playing it to the end leaves none of
 * them down.
 */
#include "decoder/key_sequences.h"

#include <array>

#include "decoder/keysyms.h"
#include "plugin_abi/input_event_ifc.h"

namespace jorm {
namespace {

constexpr std::array<sequence_key, 6> ctrl_alt_del{{
    {keysym::Control_L, true},
    {keysym::Alt_L, true},
    {keysym::Delete, true},
    {keysym::Delete, false},
    {keysym::Alt_L, false},
    {keysym::Control_L, false},
}};

// Letters go out as their lower-case character code, here 0x6c, so no Shift is implied.
constexpr std::array<sequence_key, 4> win_lock{{
    {keysym::Super_L, true},
    {0x6c, true},  // "l"
    {0x6c, false},
    {keysym::Super_L, false},
}};

constexpr std::array<sequence_key, 4> win_r{{
    {keysym::Super_L, true},
    {0x72, true},  // "r"
    {0x72, false},
    {keysym::Super_L, false},
}};

constexpr special_sequence cad_sequence{"sending CAD seq", ctrl_alt_del};
constexpr special_sequence win_lock_sequence{"sending WIN lock seq", win_lock};
constexpr special_sequence win_r_sequence{"sending WIN R seq", win_r};

}  // namespace

// The result points at a constant with static storage, so callers may keep it and must not free
// it; they have to check for null.
const special_sequence* find_key_sequence(std::uint32_t code) {
  switch (code) {
    case vopa_abi::IoctlKeySeqCAD:
      return &cad_sequence;
    case vopa_abi::IoctlKeySeqWinLock:
      return &win_lock_sequence;
    case vopa_abi::IoctlKeySeqWinR:
      return &win_r_sequence;
    default:
      return nullptr;
  }
}

}  // namespace jorm
