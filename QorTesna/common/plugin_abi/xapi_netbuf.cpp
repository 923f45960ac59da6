/*
 * Turns a handle received from a call back into a buffer.
 */
#include "plugin_abi/xapi_netbuf.h"

vopa::netbuf xapi_in<vopa::netbuf>::get() const {
  return handle ? vopa::netbuf(handle, true) : vopa::netbuf();
}

void xapi_out<vopa::netbuf>::set_(void* ctx, void* handle) {
  vopa::netbuf& out = *static_cast<vopa::netbuf*>(ctx);
  if (handle) {
    out.assign_from_ptr(handle);
  } else {
    // A null handle empties the caller's buffer instead of leaving its old content.
    out = vopa::netbuf();
  }
}
