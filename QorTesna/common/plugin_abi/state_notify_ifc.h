#pragma once

#include <string>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/xapi_in_string.h"

namespace plugin_abi {

// A watcher of the state tree or the configuration tree, implemented by any
// module. Slots: add_ref, release, notify (no version slot).
class state_notify_ifc : public vopa_abi::refc_obj_class {
 public:
  // Something changed at the watched key: `path` is the changed path
  // relative to it ("" for the key itself). The value is not passed; the
  // watcher reads it through the tree. Called on the writing thread with the
  // tree's lock held, so it may read or write the tree but must not wait for
  // another thread that needs it.
  virtual void notify(xapi_in<std::string> path) = 0;

 protected:
  ~state_notify_ifc() = default;
};

}  // namespace plugin_abi
