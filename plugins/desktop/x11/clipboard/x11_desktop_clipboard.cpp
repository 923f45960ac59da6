/*
 * Ties one clipboard and its read state to the context's event loop, and registers a factory that
 * builds this pair for a given context.
 */
#include "clipboard/x11_desktop_clipboard.h"

#include <utility>

namespace x11 {

x11_desktop_clipboard::x11_desktop_clipboard(std::shared_ptr<context> x)
    : m_context(std::move(x)), m_board(m_context->loop()), m_state(m_board) {}

void x11_desktop_clipboard::set_clipboard(const std::string& text) { m_state.write_text(text); }

void x11_desktop_clipboard::poll(jorm::clipboard_tracker& frame) {
  // Without news the frame stays untouched, an already set flag included.
  if (m_state.read_text(frame.text)) frame.changed = true;
}

void bind_desktop_clipboard() {
  set_desktop_clipboard_factory([](const std::shared_ptr<context>& x) -> std::unique_ptr<desktop_clipboard> {
    return std::make_unique<x11_desktop_clipboard>(x);
  });
}

}  // namespace x11
