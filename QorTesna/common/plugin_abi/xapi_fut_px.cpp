/*
 * Forwards a local future's outcome to another module's view with a task that has the future as
 * its dependency.
 */
#include "plugin_abi/xapi_fut_px.h"

namespace vopa {

pxtask1::pxtask1(const executor& ex, const xapi_fut<qorjson::element>& dst,
                 const fut<qorjson::element>& src)
    : ptask_void(ex), m_dst(dst), m_src(src) {
  add_dependency(m_src);
}

void pxtask1::remove_notify() { ptask_void::remove_notify(m_src); }

void pxtask1::run() {
  // Wrapping m_src in a view lets copy_into carry both a value and an exception.
  const xapi_fut<qorjson::element> source(&m_src);
  source.copy_into(m_dst);
}

void px(const executor& ex, const xapi_fut<qorjson::element>& dst, const fut<qorjson::element>& src) {
  (new pxtask1(ex, dst, src))->start();
}

}  // namespace vopa
