#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/event_loop.h"

namespace x11 {

// The desktop's CLIPBOARD selection as text, reached through a window of an
// event loop. It keeps the latest text another client put on the clipboard:
// on every change of owner that XFIXES reports it asks the new owner for
// UTF8_STRING, else STRING, also in INCR pieces, and keeps at most
// max_clipboard_bytes of it. Writing makes the window the owner and serves
// the text to whoever asks (TARGETS, UTF8_STRING, STRING; INCR for large
// texts); its own ownership is never taken for a change.
//
// All X work happens on the loop's thread; the operations may be called
// from any thread. The loop must outlive the clipboard.
class clipboard {
 public:
  // What was last taken from another owner: `generation` counts the texts
  // taken so far (0 for none), so a reader can tell a new one from one seen.
  struct latest_text {
    uint64_t generation = 0;
    std::string text;
  };

  // Makes the window and asks XFIXES for CLIPBOARD's changes; every change
  // after the return is seen. Round trips on the caller's thread. Throws
  // vopa::exception when the server lacks XFIXES.
  explicit clipboard(event_loop& loop);
  // The window goes on the loop's thread after what was written before.
  ~clipboard();
  clipboard(const clipboard&) = delete;
  clipboard& operator=(const clipboard&) = delete;

  // Owns CLIPBOARD with the text (cut to max_clipboard_bytes at a character
  // boundary): it waits for the loop's thread to take the ownership, so a
  // client that asks afterwards gets this text. Logged when the loop has
  // ended or the server refuses.
  void write_text(const std::string& text);
  latest_text latest() const;
  // latest().generation without copying the text.
  uint64_t generation() const;

  class impl;

 private:
  std::shared_ptr<impl> m_impl;
};

}  // namespace x11
