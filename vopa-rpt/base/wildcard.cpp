#include "base/wildcard.h"

#include <array>
#include <cstddef>
#include <vector>

#include "base/exception.h"

namespace {

// One pending match: a plain state compares text and pattern from its
// positions; a star state remembers where its '*' run ended and how much
// text it has taken so far.
struct match_state {
  bool star;
  const char* text;
  const char* pattern;
};

// The backtracking stack: the first 16 states in place, the rest on the heap.
class state_stack {
 public:
  void push(const match_state& s) {
    if (m_size < m_local.size())
      m_local[m_size] = s;
    else
      m_more.push_back(s);
    ++m_size;
  }
  void pop() {
    if (m_size > m_local.size()) m_more.pop_back();
    --m_size;
  }
  match_state& top() { return m_size > m_local.size() ? m_more.back() : m_local[m_size - 1]; }
  bool empty() const { return m_size == 0; }

 private:
  std::array<match_state, 16> m_local;
  std::vector<match_state> m_more;
  std::size_t m_size = 0;
};

// Every try of a star costs one unit of the limit.
void use_try(int& limit) {
  if (limit <= 0) throw vopa::exception::function("match_wildcard");
  --limit;
}

// Runs the plain state on top of the stack until it decides; a '*' turns it
// into a star state and pushes its first try instead. Returns true when a
// result is ready in *matched.
bool run_plain(state_stack& stack, const char* text_end, const char* pattern_end, int& limit,
               bool* matched) {
  match_state& s = stack.top();
  while (s.pattern != pattern_end) {
    const char p = *s.pattern;
    if (p == '*') {
      while (s.pattern != pattern_end && *s.pattern == '*') ++s.pattern;
      s.star = true;
      use_try(limit);
      const match_state attempt{false, s.text, s.pattern};
      stack.push(attempt);
      return false;
    }
    if (s.text == text_end || (p != '?' && p != *s.text)) {
      *matched = false;
      return true;
    }
    ++s.text;
    ++s.pattern;
  }
  *matched = s.text == text_end;
  return true;
}

}  // namespace

bool match_wildcard(const char* text_begin, const char* text_end, const char* pattern_begin,
                    const char* pattern_end, int limit) {
  state_stack stack;
  stack.push({false, text_begin, pattern_begin});
  for (;;) {
    bool matched = false;
    if (!run_plain(stack, text_end, pattern_end, limit, &matched)) continue;

    // The plain state decided: hand its result down to the star states.
    stack.pop();
    for (;;) {
      if (stack.empty() || matched) return matched;
      match_state& star = stack.top();
      if (star.text == text_end) {
        stack.pop();  // the star has taken the whole rest and failed
        continue;
      }
      ++star.text;
      use_try(limit);
      const match_state attempt{false, star.text, star.pattern};
      stack.push(attempt);
      break;
    }
  }
}

bool match_wildcard(const std::string& text, const std::string& pattern, int limit) {
  return match_wildcard(text.data(), text.data() + text.size(), pattern.data(),
                        pattern.data() + pattern.size(), limit);
}
