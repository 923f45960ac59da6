#pragma once

#include <map>
#include <string>

#include "handle/autotransport.h"
#include "runtime/refc_obj.h"

// The check of a relay address the user typed: one relay connection attempt
// in the background, whose connected handle the receiver may read before
// the connection is closed again.
//
//   class page_check : public vopa::i_address_checker { ... };
//   vopa::start_address_checker(vopa::refc_obj<vopa::i_address_checker>(new page_check));
namespace vopa {

// The receiver of one check.
class i_address_checker : public virtual refc_obj_class {
 public:
  // The options of the check, read once at its start: "connect" (the
  // address; empty: no check), "httpt_port" (the ports; missing or empty:
  // "7615,443,80"), "http" and "https" (present: on), "service" (the
  // service reconnect) and "product". No other option is applied.
  virtual std::map<std::string, std::string> get_options() = 0;
  // Called exactly once per check, on a thread of the check: the connected
  // handle when the relay was reached, null otherwise. The handle is valid
  // only during the call; the checker disconnects and deletes it afterwards.
  // What it throws is logged and dropped.
  virtual void on_result(autotransport* handle) = 0;
};

// Starts the check on an executor of its own over the scheduler pool and
// returns at once; the result reaches the receiver later, on another
// thread. The connection pins the grid's server certificate for the address
// on first contact, as every connect does.
void start_address_checker(refc_obj<i_address_checker> receiver);

}  // namespace vopa
