#pragma once

#include <cstdint>

#include "plugin_abi/refc_obj_class.h"

namespace vopa_abi {

// The completion object of one present call, the desktop plug-in's; the
// front end calls presented once the frame has been shown. No version slot.
class image_frame_presented : public refc_obj_class {
 public:
  virtual std::int32_t presented() = 0;

 protected:
  ~image_frame_presented() = default;
};

}  // namespace vopa_abi
