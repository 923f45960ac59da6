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
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

  outcome whole;
  std::string buffer = stream;
  if (take_heads(buffer, limit, whole)) whole.left = buffer;

  outcome pieces;
  std::string arriving;
  bool going = true;
  qor::fuzz::for_each_piece(data + 1, size - 1, [&](const uint8_t* piece, std::size_t length) {
    if (!going) return;
    arriving.append(reinterpret_cast<const char*>(piece), length);
    going = take_heads(arriving, limit, pieces);
  });
  if (going) pieces.left = arriving;
  require(whole == pieces);
  return 0;
}
