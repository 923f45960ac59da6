// The start-up installs the transport handle as the error-report upload's
// automatic transport.
#include "startup/autotransport_table.h"

#include <gtest/gtest.h>

#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "runtime/big_lock.h"

namespace {

// Nothing here installs the table: it must already be in place when the test program's tests run.
TEST(AutotransportTable, TheStartUpInstalledTheHandlesFunctions) {
  const vopa::autotransport_api* api = vopa::installed_autotransport_api();
  // Comparing addresses shows it is the handle's own table, not a copy.
  ASSERT_EQ(api, &vopa::handle_autotransport_api());
  EXPECT_EQ(api->autotransport_connect, &autotransport_connect);

  autotransport* h = api->autotransport_new();
  ASSERT_NE(h, nullptr);
  api->autotransport_set_target(h, "relay.test");
  api->autotransport_set_no_read_options(h, 1);
  // The 12 is the length of "force=direct", passed separately from the text.
  api->autotransport_set_raw_parameters(h, "force=direct", 12);
  {
    // The lock is held while the handle's state is read, and the block releases it before the next
    // calls through the table. One set_target call fills both connect and original.
    vopa::big_lock_guard lock;
    EXPECT_EQ(autotransport::state(h).options,
              (std::map<std::string, std::string>{{"connect", "relay.test"},
                                                  {"original", "relay.test"},
                                                  {"noreadopt", "1"},
                                                  {"force", "direct"}}));
  }
  EXPECT_EQ(api->autotransport_send(h, 2, nullptr), 0);
  api->autotransport_delete(h);
}

}  // namespace
