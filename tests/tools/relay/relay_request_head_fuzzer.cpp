// Request heads from a peer of the relay: the first byte picks the size
// limit, the rest is the received stream. Heads are taken one after another
// until the stream runs out or one is refused. The stream arriving in pieces
// gives the same heads and the same refusal as the whole at once; every head
// fits the limit, and its text followed by what is left is the stream. The
// path of each head and the GET/POST session id in it are read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/getpost_endpoint.h"
#include "tools/relay/http_request_head.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

struct outcome {
  std::vector<std::string> heads;
  bool refused = false;
  std::string left;
  bool operator==(const outcome&) const = default;
};

// Takes every complete head from the front of `buffer`; false after a
// refused one.
bool take_heads(std::string& buffer, std::size_t limit, outcome& into) {
  for (;;) {
    const std::string before = buffer;
    std::optional<standin::http_request_head> head;
    try {
      head = standin::http_request_head::take(buffer, limit);
    } catch (const vopa::exception&) {
      require(standin::http_request_head::over_limit(before, limit) ||
              before.find("\r\n\r\n") != std::string::npos);
      into.refused = true;
      return false;
    }
    if (!head) {
      require(buffer == before);
      return true;
    }
    require(head->text.size() <= limit);
    require(head->text + buffer == before);
    require(!head->method.empty() && !head->target.empty());
    const std::optional<std::string> id = standin::getpost_session_id(head->path());
    require(!id || !id->empty());
    into.heads.push_back(head->text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = 16 + std::size_t{data[0]} * 8;
  const auto [whole, pieces] = qor::fuzz::whole_and_in_pieces<outcome>(
      data + 1, size - 1, [limit](std::string& buffer, outcome& into) { return take_heads(buffer, limit, into); });
  require(whole == pieces);
  return 0;
}
