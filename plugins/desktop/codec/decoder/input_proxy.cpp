/*
 * Makes the decoder's input proxy on the first request and hands out that same one until the
 * decoder stops. Encoder flags are passed on only while a proxy exists.
 */
#include "decoder/input_proxy.h"

#include <memory>
#include <utility>

#include "decoder/decoder_input_target.h"
#include "decoder/input_proxy_qt.h"

namespace jorm {

decoder::input_proxy* decoder::input_proxy::create(decoder& owner) {
  return input_proxy_qt::create(std::make_shared<decoder_input_target>(owner));
}

vopa_abi::input_event_ifc* decoder::get_input_proxy() {
  if (!m_input_proxy) {
    m_input_proxy = vopa_abi::refc_obj<vopa_abi::input_event_ifc>(input_proxy::create(*this));
  }
  return m_input_proxy.get_or_null();
}

void decoder::detach_input_proxy() noexcept {
  // The local reference keeps the proxy alive until its detach returns, even if the decoder held
  // the last one.
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> proxy = std::move(m_input_proxy);
  if (proxy) static_cast<input_proxy*>(proxy.get_or_null())->detach();
}

void decoder::set_proxy_encoder_flags(std::uint32_t flags) {
  if (m_input_proxy)
    static_cast<input_proxy*>(m_input_proxy.get_or_null())->set_encoder_flags(flags);
}

}  // namespace jorm
