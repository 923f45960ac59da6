#pragma once

#include <memory>

#include "conn/connection_def.h"
#include "handle/autotransport.h"

// What a connected handle learned. Each getter holds the big lock. On a
// connected handle it points *text at the stored text (owned by the handle,
// valid until that value changes or the handle is deleted), puts its length
// in bytes into *length and returns 1; otherwise it returns 0 and leaves
// both outputs as they were.

extern "C" {

// The option "original": the first destination ever set.
int autotransport_get_original(autotransport* handle, const char** text, int* length);
// The grid's definition: "grid_conf", "grid_id" and "tv_protocol" as
// '&'-joined pairs.
int autotransport_get_connection_def(autotransport* handle, const char** text, int* length);
// The connect options of the connection: "info::description",
// "info::reproduce" and "info::transport" as '&'-joined pairs.
int autotransport_get_connect_options(autotransport* handle, const char** text, int* length);
// The name of the server that answered.
int autotransport_get_server(autotransport* handle, const char** text, int* length);

}  // extern "C"

namespace vopa {

// The definition of the grid a connected handle reached, for the user's
// settings. Throws vopa::exception "create_connection_def_from_autotransport"
// when the handle is not connected.
std::unique_ptr<connection_def> create_connection_def_from_autotransport(autotransport* handle);

}  // namespace vopa
