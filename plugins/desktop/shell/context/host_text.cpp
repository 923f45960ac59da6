/*
 * Keeps the host's init object in one atomic slot and translates the plug-in's texts through it;
 * when translation is not possible, the caller gets its own text back.
 */
#include "context/host_text.h"

#include <atomic>

#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {
namespace {

std::atomic<plugin_abi::init_ifc*> g_host_init{nullptr};

void take_text(void* user, xapi_in<vopa::netbuf> text) {
  *static_cast<std::string*>(user) = text.get().to_string();
}

}  // namespace

void set_host_init(plugin_abi::init_ifc* init) { g_host_init.store(init); }

plugin_abi::init_ifc* host_init() { return g_host_init.load(); }

std::string translate(const std::string& source) {
  plugin_abi::init_ifc* init = host_init();
  if (!init) return source;
  std::string translated;
  // The answer arrives through take_text, which writes into translated; a nonzero result discards
  // whatever it stored.
  if (init->translate("desktop", source.c_str(), 0, &take_text, &translated) != 0) return source;
  return translated;
}

}  // namespace desktop
