#pragma once

namespace qor_tesna {

// The range of plug-in interface versions this program accepts, "121-123";
// published in "platform_info" and sent with upgrade requests.
const char* plugin_interface_all();

}  // namespace qor_tesna
