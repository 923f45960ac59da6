#pragma once

#include <memory>
#include <string>

#include "clipboard/clipboard.h"
#include "clipboard/clipboard_state.h"
#include "context/desktop_clipboard.h"
#include "context/x_context.h"

namespace x11 {

// The desktop driver's clipboard on X11: a clipboard on the context's event
// loop and one read state. What is on the clipboard when it is made is not
// reported; each text another client copies afterwards is, once, by the
// next poll; the viewer's texts are never reported back.
class x11_desktop_clipboard final : public desktop_clipboard {
 public:
  // Throws vopa::exception when the server lacks XFIXES.
  explicit x11_desktop_clipboard(std::shared_ptr<context> x);

  // Waits for the loop's thread to own the clipboard with the text.
  void set_clipboard(const std::string& text) override;
  void poll(jorm::clipboard_tracker& frame) override;

 private:
  const std::shared_ptr<context> m_context;  // outlives the clipboard
  clipboard m_board;
  clipboard_state m_state;
};

// Makes x11_desktop_clipboard the clipboard of every desktop driver made
// from now on.
void bind_desktop_clipboard();

}  // namespace x11
