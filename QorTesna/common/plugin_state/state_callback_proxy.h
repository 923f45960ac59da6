#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/element.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/xapi_forward.h"
#include "plugin_state/state.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/refc_obj.h"

namespace plugin {

// The base of every object that serves calls on state keys. The tree calls
// state_callback on the invoking thread; the answer goes to the caller's
// future through handle_callback_ex, by default handle_callback run on the
// proxy's executor.
//
// Layout across modules: the first base is the interface the tree holds, so
// an interface pointer is the object's address; the second base keeps the
// one count. Each handler class implements add_ref and release on that
// count (count_add_ref and count_release below), so references held by the
// tree and handles held in the module are one count.
class state_callback_proxy : public plugin_abi::state_callback_ifc, public vopa::refc_obj_class {
 public:
  // An executor without a function means the immediate one: handle_callback
  // then runs inside the invoke, on the invoking thread.
  explicit state_callback_proxy(vopa::executor ex);
  state_callback_proxy(const state_callback_proxy&) = delete;
  state_callback_proxy& operator=(const state_callback_proxy&) = delete;

  // Builds local copies of key and value, asks handle_callback_ex and hands
  // its outcome to result when it completes. Always takes the call: a
  // synchronous failure fails result with the vopa::exception's description,
  // or "unhandled" for any other exception.
  std::int32_t state_callback(xapi_in<std::string> key, xapi_in<qorjson::element> value,
                              const xapi_fut<qorjson::element>& result) final;

  // The answer to one call; key is as registered, relative to proxy_state's
  // node. A class that answers every key in handle_callback_ex throws a
  // vopa::exception here.
  virtual qorjson::element handle_callback(const std::string& key,
                                           const qorjson::element& value) = 0;
  // Runs handle_callback on the executor, the proxy kept alive until it has
  // run. Override to answer some keys asynchronously or on another thread.
  virtual vopa::fut<qorjson::element> handle_callback_ex(const std::string& key,
                                                         const qorjson::element& value);

  // Registers this proxy on proxy_state as the handler of key and appends
  // key to handled_keys, whatever the tree answers; true when the tree took
  // it. A proxy nobody holds yet (count 0) that the tree refuses is deleted
  // before this returns, as any counted object whose last reference goes:
  // owners hold the proxy in a handle before they register it.
  bool state_callback_add(const std::string& key);
  // Unregisters every key of handled_keys in registration order, ignoring
  // the tree's answers; handled_keys is empty from the start of the call.
  void state_callback_clear();

  // Calls the virtual handle_callback; the task of handle_callback_ex runs
  // this.
  qorjson::element handle_callback_(const std::string& key, const qorjson::element& value);

  // The node the proxy registers its keys on, bound by its owner.
  state proxy_state;

  // Declared last: its two slots follow the handler operations in the
  // first base's table.
  ~state_callback_proxy() override;

 protected:
  // The rule for the first base's counting slots: one atomic count on the
  // second base, the last release destroying the object as a vopa::refc_obj
  // handle would.
  std::int32_t count_add_ref() noexcept;
  std::int32_t count_release() noexcept;

  const vopa::executor& get_executor() const { return executor; }
  const std::vector<std::string>& get_handled_keys() const { return handled_keys; }

 private:
  vopa::executor executor;
  std::vector<std::string> handled_keys;
};

}  // namespace plugin
