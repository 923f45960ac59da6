#include "context/host_text.h"

#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {
namespace {

void take_text(void* user, xapi_in<vopa::netbuf> text) {
  *static_cast<std::string*>(user) = text.get().to_string();
}

}  // namespace

std::string translate(const std::string& source) {
  plugin_abi::init_ifc* init = host_init();
  if (!init) return source;
  std::string translated;
  if (init->translate("desktop", source.c_str(), 0, &take_text, &translated) != 0) return source;
  return translated;
}

}  // namespace desktop
