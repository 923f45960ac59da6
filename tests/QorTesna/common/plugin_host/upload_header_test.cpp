/*
 * Checks which session values and host names go into the upload header's fields, and the exact
 * bytes a set of fields is written as. Time, host and domain are passed in where an exact result
 * is compared.
 */
#include "plugin_host/upload_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "support/hex_text.h"

namespace {

using qor_tesna::plugin_v4::upload_header;
using qor_tesna::plugin_v4::upload_header_fields;
using qor_tesna::plugin_v4::upload_header_record;

// The paths are fixed, so each test passes its own name to keep its values apart from the others'.
plugin::state fresh_node(const std::string& name) {
  return plugin::state(qor_tesna::plugin_v4::make_state_ifc("upload_header_test." + name));
}

TEST(UploadHeader, FieldsComeFromTheSessionNode) {
  plugin::state node = fresh_node("fields");
  node.state_set("type", std::string("desk"), false);
  node.state_set("session_params.grid_id", std::string("grid-7"), false);
  node.state_set("session_params.sid_string", std::string("S-1"), false);
  node.state_set("session_params.username", std::string("ann"), false);
  node.state_set("session_params.code", std::string("123456"), false);

  const upload_header_fields expected{
      {"CODE", "123456"},       {"GRID", "grid-7"},        {"HOST", "pc1"},
      {"HOSTNAME", "corp.example\\pc1"}, {"LOCATION", "desk"},   {"MAJOR_VERSION", "1"},
      {"MINOR_VERSION", "3"},   {"MODULE", "QorTesna"},    {"QORUSER", "ann"},
      {"SESSION", "S-1"},       {"TIME", "1798416000"},
  };
  // HOSTNAME joins domain, backslash and host; TIME is the number passed in, as decimal text.
  EXPECT_EQ(upload_header(node, 1798416000, "pc1", "corp.example"), expected);
}

// Unreadable values are empty; a name without a domain gives "\" + host.
TEST(UploadHeader, MissingValuesAndHostNames) {
  plugin::state node = fresh_node("missing");
  const upload_header_fields fields = upload_header(node, 5, "pc2", "");
  for (const char* key : {"LOCATION", "GRID", "SESSION", "QORUSER", "CODE"}) {
    SCOPED_TRACE(key);
    // at() would throw for an absent key, so the fields must exist even when empty.
    EXPECT_EQ(fields.at(key), "");
  }
  EXPECT_EQ(fields.at("HOST"), "pc2");
  EXPECT_EQ(fields.at("HOSTNAME"), "\\pc2");

  // This computer's own name, cut the same way.
  const upload_header_fields here = upload_header(node);
  // The machine's name is unknown here, so only the relation is checked: what follows the
  // backslash equals HOST.
  EXPECT_EQ(here.at("HOSTNAME").substr(here.at("HOSTNAME").find('\\') + 1), here.at("HOST"));
  EXPECT_EQ(here.at("HOST").find('.'), std::string::npos);
}

TEST(UploadHeader, RecordBytes) {
  const upload_header_fields fields{{"MODULE", "QorTesna"}, {"HOST", "pc"}, {"A", ""}};
  // Fields come out in key order and the empty "A" is left out. The length is explicit because the
  // text ends in two zero bytes: 9 + 8 + 16 + 2 = 35.
  EXPECT_EQ(upload_header_record(fields).to_string(),
            std::string("QOR_SRA=\nHOST=pc\nMODULE=QorTesna\n\0\0", 35));
}

}  // namespace
