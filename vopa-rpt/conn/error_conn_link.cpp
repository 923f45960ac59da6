/*
 * Takes its link by value and drops both arguments unread.
 */
#include "conn/error_conn_link.h"

namespace vopa {

void error_conn_link(std::string, long) {}

}  // namespace vopa
