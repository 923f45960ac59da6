/*
 * Keeps one process-wide set of folders and fills its empty fields on every read. The defaults go
 * into the returned copy, not the slot, so a later call works them out again.
 */
#include "proxy/proxy_folders.h"

#include "base/exception.h"
#include "files/paths.h"
#include "ipc2/ipc2.h"
#include "os/this_library_path.h"
#include "platform/user_temp_dir.h"
#include "runtime/guarded_slot.h"

namespace desktop {
namespace {

vopa::guarded_slot<proxy_folders>& folders_in_use() {
  static vopa::guarded_slot<proxy_folders> slot;
  return slot;
}

}  // namespace

void set_proxy_folders(const proxy_folders& folders) { folders_in_use().set(folders); }

proxy_folders get_proxy_folders() {
  proxy_folders folders = folders_in_use().get();
  if (folders.sockets.empty()) {
    const std::string base = platform::user_temp_dir();
    if (base.empty()) throw vopa::exception("no private folder for the proxy's sockets");
    // A folder of our own below the base, which itself may be shared (TMPDIR).
    folders.sockets = vopa::ipc2::private_socket_folder(base + "/desktop");
  }
  // Must follow the socket folder's default: with both fields empty, the log goes to the folder
  // just worked out above.
  if (folders.log.empty()) folders.log = folders.sockets;
  if (folders.launcher.empty()) folders.launcher = vopa::dirname(vopa::get_this_dll_path());
  return folders;
}

}  // namespace desktop
