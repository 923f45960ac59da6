#pragma once

#include <string>

namespace console_frames {

// Writes the current frame 0 as last presented to the file as PNG, through
// Qt's image writer; false when there is no frame or the file could not be
// written.
bool snapshot(const std::string& path);

}  // namespace console_frames
