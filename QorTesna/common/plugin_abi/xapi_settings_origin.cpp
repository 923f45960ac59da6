/*
 * Converts settings origins to and from the 32-bit integers in which they cross between modules.
 */
#include "plugin_abi/xapi_settings_origin.h"

namespace {

// ctx must point at a settings_origin, as the view's pointer constructor ensures.
std::int32_t origin_get(const void* ctx) { return *static_cast<const plugin_abi::settings_origin*>(ctx); }
void origin_set(void* ctx, std::int32_t origin) {
  *static_cast<plugin_abi::settings_origin*>(ctx) = static_cast<plugin_abi::settings_origin>(origin);
}

}  // namespace

const xapi_in_settings_origin_vt xapi_in<plugin_abi::settings_origin>::vt_ = {0, 0, &origin_get};
const xapi_out_settings_origin_vt xapi_out<plugin_abi::settings_origin>::vt_ = {0, 0, &origin_set};
