/*
 * Keeps the memory frames that plug-ins allocate through the host's frame hook and finds them
 * again for the console. A frame is entered under its name and, when the name carries an index,
 * also as that index's current frame. Lookups return counted references, so a frame lives on while
 * a caller uses it, even if a newer one replaces it. One lock guards both maps, and replaced
 * frames are released after it is free, because a last release may run the viewer's code.
 */
#include "tools/console/frames/frame_registry.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/number_text.h"
#include "host_hooks/frame_hooks.h"
#include "plugin_abi/xapi_in_string.h"

namespace console_frames {

namespace {

struct registry {
  std::mutex lock;
  std::map<std::string, vopa_abi::refc_obj<memory_frame>> by_name;
  std::map<std::int32_t, vopa_abi::refc_obj<memory_frame>> current;
};

registry& frames() {
  // Never destroyed: plug-ins may still give frames back while the process
  // ends.
  static registry* r = new registry;
  return *r;
}

// The index of a viewer's frame name "<view>_<index>_<serial>"; -1 for
// any other name.
std::int32_t frame_index(const std::string& name) {
  // "a_0_5" gives 0; "a_0" lacks the second underscore and "a_0_5_1" has a third, so both give -1.
  const std::size_t first = name.find('_');
  const std::size_t second = first == std::string::npos ? first : name.find('_', first + 1);
  if (second == std::string::npos || name.find('_', second + 1) != std::string::npos) return -1;
  const std::string middle = name.substr(first + 1, second - first - 1);
  // At most nine digits keep the value within 32 bits: 999999999 fits, while ten digits may not.
  if (middle.empty() || middle.find_first_not_of("0123456789") != std::string::npos || middle.size() > 9) return -1;
  return static_cast<std::int32_t>(vopa::atoi(middle));
}

vopa_abi::image_frame_ifc* host_hook(xapi_in<std::string> name, const vopa_abi::Size& size,
                                     vopa_abi::input_event_ifc* input) {
  // No exception may cross into the plug-in that called the hook.
  try {
    return allocate(name.str(), size, input);
  } catch (...) {
    // No frame: the viewer goes on without one.
    return nullptr;
  }
}

}  // namespace

void install() { g_plugin_abi_impl_frame_alloc = &host_hook; }

vopa_abi::image_frame_ifc* allocate(const std::string& name, const vopa_abi::Size& size,
                                    vopa_abi::input_event_ifc* input) {
  vopa_abi::refc_obj<memory_frame> made(new memory_frame(name, size, input));
  const std::int32_t index = frame_index(name);
  // The frames let go here are released after the lock.
  std::vector<vopa_abi::refc_obj<memory_frame>> gone;
  registry& r = frames();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto at = r.by_name.begin(); at != r.by_name.end();) {
    // Closed frames leave by_name here, at the next allocation; current may still hold them, so
    // their last picture stays readable.
    if (at->second->closed() || at->first == name) {
      gone.push_back(std::move(at->second));
      at = r.by_name.erase(at);
    } else {
      ++at;
    }
  }
  r.by_name[name] = made;
  if (index >= 0) {
    // For a new index, operator[] first makes an empty entry, so only an empty reference moves
    // here.
    gone.push_back(std::move(r.current[index]));
    r.current[index] = made;
  }
  // The registry's reference keeps the frame while the caller takes its own.
  return made.get();
}

vopa_abi::refc_obj<memory_frame> find(const std::string& name) {
  registry& r = frames();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto at = r.by_name.find(name);
  return at == r.by_name.end() ? vopa_abi::refc_obj<memory_frame>() : at->second;
}

vopa_abi::refc_obj<memory_frame> current(std::int32_t index) {
  registry& r = frames();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto at = r.current.find(index);
  return at == r.current.end() ? vopa_abi::refc_obj<memory_frame>() : at->second;
}

vopa_abi::Size current_size() {
  const vopa_abi::refc_obj<memory_frame> frame = current(0);
  return frame ? frame->size() : vopa_abi::Size{};
}

bool current_image(image& out) {
  const vopa_abi::refc_obj<memory_frame> frame = current(0);
  if (!frame) return false;
  out.width = frame->size().width;
  out.height = frame->size().height;
  // A copy made under the frame's lock. The frame's size is fixed at construction, so width and
  // height fit the number of pixels.
  out.pixels = frame->shown();
  return true;
}

vopa_abi::refc_obj<vopa_abi::input_event_ifc> input(std::int32_t index) {
  const vopa_abi::refc_obj<memory_frame> frame = current(index);
  return frame ? frame->input() : vopa_abi::refc_obj<vopa_abi::input_event_ifc>();
}

void clear() {
  // Declared before the lock guard and so destroyed after it: the frames are let go once the lock
  // is free.
  std::map<std::string, vopa_abi::refc_obj<memory_frame>> by_name;
  std::map<std::int32_t, vopa_abi::refc_obj<memory_frame>> kept;
  registry& r = frames();
  std::lock_guard<std::mutex> hold(r.lock);
  by_name.swap(r.by_name);
  kept.swap(r.current);
}

}  // namespace console_frames
