// QORRPC packets from a client of the relay, read by the relay's length-line
// reader until the bytes run out or the stream is refused. The bytes
// arriving in pieces give the same packets and the same refusal as the
// whole at once; each packet keeps to the cap and, written again, reads back
// as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/length_line_reader.h"

namespace {

using standin::length_line_reader;

void require(bool condition) {
  if (!condition) std::abort();
}

struct outcome {
  std::vector<std::string> packets;
  bool refused = false;
  bool operator==(const outcome&) const = default;
};

bool take_packets(length_line_reader& reader, outcome& into) {
  for (;;) {
    std::optional<std::string> packet;
    try {
      packet = reader.next();
    } catch (const vopa::exception&) {
      into.refused = true;
      return false;
    }
    if (!packet) return true;
    require(packet->size() <= length_line_reader::max_payload);
    length_line_reader again;
    again.append(standin::length_line_packet(*packet));
    const std::optional<std::string> read = again.next();
    require(read && *read == *packet && !again.next());
    into.packets.push_back(std::move(*packet));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  outcome whole;
  {
    length_line_reader reader;
    reader.append(std::string(reinterpret_cast<const char*>(data), size));
    take_packets(reader, whole);
  }
  outcome pieces;
  {
    length_line_reader reader;
    bool going = true;
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
      if (!going) return;
      reader.append(std::string(reinterpret_cast<const char*>(piece), length));
      going = take_packets(reader, pieces);
    });
  }
  require(whole == pieces);
  return 0;
}
