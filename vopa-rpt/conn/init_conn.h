#pragma once

namespace vopa {

// Module initialiser of the connection layer: the transport selection's
// shared pool, then the proxy unit (which needs no set-up).
void init_conn();
void init_conn_w3proxy_();

}  // namespace vopa
