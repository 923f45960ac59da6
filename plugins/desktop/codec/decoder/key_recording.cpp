/*
 * Flattens a recorded run of key events into JSON text, three numbers per event.
 */
#include "decoder/key_recording.h"

#include <cstddef>

namespace jorm {

std::string recording_json(const key_recording& recording) {
  std::string out;
  // Index 0 is the start time, so triples begin at 1; fewer than four elements give an empty
  // string.
  for (std::size_t i = 1; i + 3 <= recording.size(); i += 3) {
    if (!out.empty()) out += ',';
    out += "{\"method\":" + std::to_string(recording[i]) +
           ",\"down\":" + std::to_string(recording[i + 1]) +
           ",\"key\":" + std::to_string(recording[i + 2]) + "}";
  }
  return out;
}

}  // namespace jorm
