/*
 * Answers and asks the own_thread request by text.
 */
#include "net/own_thread_ioctl.h"

namespace vopa {

bool netmt_implement_ioctl_own_thread(const std::string& request, std::string& reply) {
  if (request != "own_thread") return false;
  reply.assign(1, '1');
  return true;
}

bool netmt_ioctl_own_thread(refc_obj<i_netmt_transport> transport) {
  std::string reply;
  // A transport may throw for a request it does not know, which counts as no.
  try {
    transport->ioctl("own_thread", reply);
  } catch (...) {
    return false;
  }
  return !reply.empty();
}

}  // namespace vopa
