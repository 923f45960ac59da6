#pragma once

// The value adapters and value types named by the interfaces. An interface
// only declares operations, so the complete adapters are needed only where
// an operation is implemented or called.
template <class T>
class xapi_in;
template <class T>
class xapi_out;
template <class T>
class xapi_fut;

namespace vopa {
class netbuf;
}
namespace qorjson {
class element;
}
