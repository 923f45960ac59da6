#pragma once

#include "runtime/refc_obj.h"
#include "runtime/refc_voidp.h"

namespace vopa {

// The handled token (completion token) that travels with every send and every
// received of the socket layer: a type-erased counted reference. Whoever
// makes a token chooses the object behind it; releasing the last reference
// is the signal: "written" on the sending side, "handled" on the receiving
// side. An empty token stands for nothing to wait for.
//
// Tokens are passed by reference. A callee that keeps one copies it, or moves
// its reference out with move construction, swap, adopt or move_into; send
// always moves the caller's reference out and leaves the caller's token
// empty.
using netmt_packet_handled = refc_voidp;

// A token holding one new reference to a counted object: the object lives at
// least until the token's last copy is released, and the usual end of a
// refc_obj (release hook, else delete) follows that release. A null object
// gives an empty token.
netmt_packet_handled make_packet_handled(refc_obj_class* object);

template <class T, class D>
netmt_packet_handled make_packet_handled(const refc_obj<T, D>& handle) {
  return make_packet_handled(static_cast<refc_obj_class*>(handle.get_or_null()));
}

}  // namespace vopa
