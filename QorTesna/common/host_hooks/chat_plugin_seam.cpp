/*
 * Keeps the hook in a function-local static, returned by reference for assignment.
 */
#include "host_hooks/chat_plugin_seam.h"

namespace qor_tesna::plugin_v4 {

chat_registration_fn& chat_plugin_registration() {
  static chat_registration_fn hook = nullptr;
  return hook;
}

}  // namespace qor_tesna::plugin_v4
