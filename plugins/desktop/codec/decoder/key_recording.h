#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jorm {

// A recording of the key events the viewer sent: the start time (seconds
// since the epoch, 32 bits) followed by one triple method, down, key per
// event. Empty while no recording runs.
using key_recording = std::vector<std::uint32_t>;

// The recorded events as the host's key-sequence replay reads them: JSON
// objects {"method":m,"down":d,"key":k} (decimal, no blanks) joined by
// commas, without the brackets. A trailing partial triple is left out.
std::string recording_json(const key_recording& recording);

}  // namespace jorm
