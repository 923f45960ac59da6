#pragma once

#include "decoder/decoder.h"
#include "decoder/input_target.h"
#include "runtime/refc_obj.h"

namespace jorm {

// The input proxy's hold on its decoder: a counted reference, dropped when
// the proxy detaches.
class decoder_input_target : public input_target {
 public:
  explicit decoder_input_target(decoder& owner);

  void post_key(std::uint32_t kind, bool down, std::uint32_t key) override;
  void post_pointer(const vopa_abi::Point& point, std::uint32_t buttons) override;
  void post_visible(bool visible) override;
  void raw_key_event(const std::array<std::uint32_t, 6>& event) override;
  bool unicode_keys_usable() override;

 private:
  vopa::refc_obj<decoder> m_decoder;
};

}  // namespace jorm
