// Placeholder bodies of the update loop until its own implementation lands:
// a pending request is answered by nothing.
#include "encoder/encoder.h"

namespace jorm {

void encoder::update_task() {}
void encoder::schedule_update() {}
void encoder::send_update() {}
void encoder::track_frame_info(desktop_frame&) {}
bool encoder::encode_rect(rect_context&, const vopa_abi::Rect&, std::int32_t) { return false; }
void encoder::clear_drawn_cursor() {}

}  // namespace jorm
