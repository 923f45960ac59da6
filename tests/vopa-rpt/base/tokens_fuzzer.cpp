// Splitting peer text: the first byte says how many separator bytes follow
// (0 to 3), the rest is the text. Split pieces joined with the separator
// give the text back, pieces without empties hold no separator, and the
// cutting tokenizer hands out non-empty tokens without the delimiter until
// it throws at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t separator_size = data[0] % 4;
  if (size - 1 < separator_size) return 0;
  const std::string separators(reinterpret_cast<const char*>(data + 1), separator_size);
  const std::string text(reinterpret_cast<const char*>(data + 1 + separator_size),
                         size - 1 - separator_size);

  if (!separators.empty()) {
    std::vector<std::string> pieces;
    tokenize(&pieces, text, separators[0]);
    if (join_tokens(separators.substr(0, 1), pieces) != text) __builtin_trap();
  }

  std::vector<std::string> tokens;
  get_tokens(&tokens, text, separators);
  for (const std::string& token : tokens) {
    if (token.empty() || token.find_first_of(separators) != std::string::npos) __builtin_trap();
  }

  std::string rest = text;
  for (;;) {
    const size_t before = rest.size();
    std::string token;
    try {
      token = strtok(&rest, separators);
    } catch (const vopa::exception&) {
      break;
    }
    if (token.empty() || rest.size() >= before) __builtin_trap();
    if (!separators.empty() && token.find(separators) != std::string::npos) __builtin_trap();
  }
  if (!rest.empty()) __builtin_trap();
  return 0;
}
