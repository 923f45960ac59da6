/*
 * Supplies the setter that copies a viewed element into the caller's slot.
 */
#include "plugin_abi/xapi_out_element.h"

namespace {

void element_set(void* ctx, xapi_in<qorjson::element> value) {
  value.make(*static_cast<qorjson::element*>(ctx));
}

}  // namespace

const xapi_out_element_vt xapi_out<qorjson::element>::vt_ = {0, 0, &element_set};
