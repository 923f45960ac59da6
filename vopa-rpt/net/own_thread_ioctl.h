#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"

// The "own_thread" ioctl: whether a transport delivers its events on worker
// threads of its own rather than on a poll listener thread. A receiver of a
// transport that does not (a TCP socket and the layers on it) moves its
// events elsewhere with forward_to_executor before it may block or take the
// big lock.
namespace vopa {

// For a transport's ioctl: answers "own_thread" with "1" and returns true;
// false for every other request.
bool netmt_implement_ioctl_own_thread(const std::string& request, std::string& reply);

// Whether transport answers "own_thread"; an empty reply or an exception of
// its ioctl means no.
bool netmt_ioctl_own_thread(refc_obj<i_netmt_transport> transport);

}  // namespace vopa
