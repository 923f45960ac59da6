/*
 * Replaces a received result map through its own table, clearing first so that keys absent from
 * value do not remain.
 */
#include "plugin_abi/xapi_out_string_map.h"

void xapi_out<xapi_string_map>::assign(const xapi_string_map& value) const {
  descriptor->clear_(context);
  for (const auto& [key, text] : value) {
    descriptor->insert_(context, xapi_in<std::string>(&key), xapi_in<std::string>(&text));
  }
}
