/*
 * Serves calls that the state tree makes on registered keys and sends each answer to the caller's
 * future. A call enters at state_callback, which copies its arguments, gets a future from
 * handle_callback_ex and links that to the caller's one. By default the work runs as a task on the
 * proxy's executor and ends in the virtual handle_callback. Registration records keys so that one
 * clear can remove them all. Tree references and module handles share one count, which decides
 * when the object dies.
 */
#include "plugin_state/state_callback_proxy.h"

#include <utility>

#include "base/exception.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_fut_px.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "runtime/pcall.h"

namespace plugin {

namespace {

using self_handle = vopa::refc_obj<state_callback_proxy>;
using handler_handle = vopa_abi::refc_obj<plugin_abi::state_callback_ifc>;

}  // namespace

state_callback_proxy::state_callback_proxy(vopa::executor ex)
    : executor(ex.empty() ? vopa::executor::immediate() : ex) {}

state_callback_proxy::~state_callback_proxy() = default;

std::int32_t state_callback_proxy::count_add_ref() noexcept {
  refc_add();
  return 0;
}

std::int32_t state_callback_proxy::count_release() noexcept {
  // After destroy the object is gone, so the return below uses a constant and no member.
  if (refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(this);
  return 0;
}

std::int32_t state_callback_proxy::state_callback(xapi_in<std::string> key,
                                                  xapi_in<qorjson::element> value,
                                                  const xapi_fut<qorjson::element>& result) {
  try {
    // The views belong to the caller and the handler may run after this call has returned, so it
    // is given values built in this module.
    qorjson::element local_value;
    value.make(local_value);
    const std::string local_key = key.str();
    const vopa::fut<qorjson::element> answer = handle_callback_ex(local_key, local_value);
    // Links the two futures without waiting; the immediate executor adds no further queue between
    // the answer and the caller.
    vopa::px(vopa::executor::immediate(), result, answer);
  } catch (const vopa::exception& e) {
    // Exceptions end here and become text in the future, so none passes through the interface to
    // the calling module.
    result.set_exception(e.description().c_str());
  } catch (...) {
    result.set_exception("unhandled");
  }
  return 0;
}

vopa::fut<qorjson::element> state_callback_proxy::handle_callback_ex(const std::string& key,
                                                                     const qorjson::element& value) {
  // Binds a counted handle rather than a bare this, so a queued task still has its proxy after the
  // tree has dropped it.
  return vopa::pcallm_(executor, self_handle(this), &state_callback_proxy::handle_callback_, key,
                       value);
}

qorjson::element state_callback_proxy::handle_callback_(const std::string& key,
                                                        const qorjson::element& value) {
  return handle_callback(key, value);
}

bool state_callback_proxy::state_callback_add(const std::string& key) {
  const self_handle self(this);
  // Both handles raise the same count. For a proxy starting at 0 it goes to 1, then 2; if the tree
  // refuses, it falls back to 1 and 0 on return, which deletes the proxy.
  const handler_handle as_handler(this);
  const bool taken = proxy_state.state_callback_add(key, as_handler);
  // Recorded while self still holds the proxy: when the tree refused a
  // proxy nobody else holds, releasing self below deletes it.
  handled_keys.push_back(key);
  return taken;
}

void state_callback_proxy::state_callback_clear() {
  const self_handle self(this);
  const handler_handle as_handler(this);
  // The list is moved out first, so the loop walks a local copy that no change to handled_keys can
  // disturb. Without self, the tree giving up its last reference could delete the proxy in
  // mid-loop.
  const std::vector<std::string> keys = std::exchange(handled_keys, {});
  for (const std::string& key : keys) proxy_state.state_callback_del(key, as_handler);
}

}  // namespace plugin
