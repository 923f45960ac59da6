#include "clipboard/clipboard_state.h"

#include <utility>

#include "clipboard/clipboard_text.h"

namespace x11 {

clipboard_state::clipboard_state(clipboard& board) : m_board(board), m_seen(board.generation()) {}

bool clipboard_state::read_text(std::string& text) {
  // Most calls come from grabs that find nothing new; they copy no text.
  if (m_board.generation() == m_seen) return false;
  clipboard::latest_text latest = m_board.latest();
  m_seen = latest.generation;
  if (latest.text == m_last_text) return false;
  m_last_text = std::move(latest.text);
  text = m_last_text;
  return true;
}

void clipboard_state::write_text(const std::string& text) {
  std::string cut = text;
  cut_text(cut);
  m_board.write_text(cut);
  m_seen = m_board.generation();
  m_last_text = std::move(cut);
}

}  // namespace x11
