/*
 * Starts the connection layer; a repeated call keeps the existing pool.
 */
#include "conn/init_conn.h"

#include "conn/connection_pool.h"

namespace vopa {

void init_conn_w3proxy_() {}

void init_conn() {
  init_conn_at_();
  init_conn_w3proxy_();
}

}  // namespace vopa
