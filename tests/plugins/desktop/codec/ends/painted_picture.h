#pragma once

#include <cstddef>

#include "fakes/scripted_desktop_driver.h"
#include "region/region.h"
#include "zrle/zrle_frames.h"

namespace ends_test {

// Paints a generated picture into the scripted driver's frame.
inline void paint(jorm_test::scripted_frame& target, const zrle_test::frame& picture) {
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      target.at(x, y) = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
}

// A picture-changing grab step: the whole frame painted and changed.
inline jorm_test::grab_step repaint(const zrle_test::frame& picture) {
  jorm_test::grab_step step;
  step.paint = [&picture](jorm_test::scripted_frame& f) { paint(f, picture); };
  step.changed = jorm::Region(vopa_abi::Rect{0, 0, picture.width, picture.height});
  return step;
}

}  // namespace ends_test
