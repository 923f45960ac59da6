/*
 * Keeps one process-wide function pointer, which callers read or assign through the returned
 * reference.
 */
#include "qor_tesna_plugin_v4_impl/chat_plugin_seam.h"

namespace qor_tesna::plugin_v4 {

chat_registration_fn& chat_plugin_registration() {
  static chat_registration_fn hook = nullptr;
  return hook;
}

}  // namespace qor_tesna::plugin_v4
