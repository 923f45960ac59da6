/*
 * Passes each input call on unchanged to the decoder it was built with. It keeps no state but the
 * counted reference taken in the constructor, so the effect and order of the calls are up to the
 * decoder.
 */
#include "decoder/decoder_input_target.h"

namespace jorm {

decoder_input_target::decoder_input_target(decoder& owner) : m_decoder(&owner) {}

void decoder_input_target::post_key(std::uint32_t kind, bool down, std::uint32_t key) {
  m_decoder->post_key(kind, down, key);
}

void decoder_input_target::post_pointer(const vopa_abi::Point& point, std::uint32_t buttons) {
  m_decoder->post_pointer(point, buttons);
}

void decoder_input_target::post_visible(bool visible) { m_decoder->post_visible(visible); }

void decoder_input_target::raw_key_event(const std::array<std::uint32_t, 6>& event) {
  m_decoder->raw_key_event(event);
}

bool decoder_input_target::unicode_keys_usable() { return m_decoder->unicode_keys_usable(); }

}  // namespace jorm
