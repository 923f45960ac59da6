#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/rect.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "tools/console/frames/memory_frame.h"

// The console's stand-in for the front end's remote-screen frames: once
// installed, every frame a session plug-in asks the host for is a memory
// frame kept here by its name. The viewer names its frames
// "<view>_<index>_<serial>"; the newest frame of an index is that index's
// current frame, which stays readable after it closed until a newer one
// comes.
namespace console_frames {

// The current frame 0 as last presented: 0xAARRGGBB, row after row.
struct image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

// Makes the allocator the host's frame hook. Calling it again does nothing.
void install();

// The allocator the hook calls: a new frame of the size, kept under the name
// (a frame of the same name before is let go); the caller takes its own
// reference.
vopa_abi::image_frame_ifc* allocate(const std::string& name, const vopa_abi::Size& size,
                                    vopa_abi::input_event_ifc* input);

// The frame kept under the name; empty when none.
vopa_abi::refc_obj<memory_frame> find(const std::string& name);
// The current frame of a frame index; empty when none.
vopa_abi::refc_obj<memory_frame> current(std::int32_t index = 0);
// The size of the current frame 0; 0 x 0 without one.
vopa_abi::Size current_size();
// The current frame 0's image; false without one.
bool current_image(image& out);
// The viewer's input of the current frame of the index (the decoder gives
// it with frame 0 only); empty without one or once the frame closed. The
// caller calls its pointer and key operations (the remote-screen item's
// mouse_event and key_event).
vopa_abi::refc_obj<vopa_abi::input_event_ifc> input(std::int32_t index);

// Lets every frame go and forgets the current ones.
void clear();

}  // namespace console_frames
