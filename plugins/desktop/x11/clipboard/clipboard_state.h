#pragma once

#include <cstdint>
#include <string>

#include "clipboard/clipboard.h"

namespace x11 {

// One user's view of the clipboard: what it last read or wrote, so that it
// learns of each text another client copies once, and never of its own
// writes or of a copy of the same text again.
//
//   x11::clipboard board(loop);
//   x11::clipboard_state state(board);   // the text there now is not news
//   frame.changed = state.read_text(frame.text);
//   state.write_text(viewer_text);
//
// Not itself guarded: one thread at a time (the encoder's or the decoder's).
class clipboard_state {
 public:
  // The clipboard must outlive the state.
  explicit clipboard_state(clipboard& board);

  // True, with the new text, when another client's text arrived since the
  // last read or write and differs from the text last read or written;
  // false leaves `text` as it is.
  bool read_text(std::string& text);
  // Puts the text on the clipboard; the next read does not report it.
  void write_text(const std::string& text);

 private:
  clipboard& m_board;
  std::string m_last_text;
  uint64_t m_seen = 0;
};

}  // namespace x11
