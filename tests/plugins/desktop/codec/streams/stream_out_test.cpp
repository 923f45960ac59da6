// Output streams: how their buffer grows, what flush leaves, and the
// writers' bytes.
#include <gtest/gtest.h>

#include <string>

#include "netbuf/netbuf.h"
#include "stream_bytes.h"
#include "streams/stream_out_nb.h"
#include "support/hex_text.h"

namespace {

using qor_test::hex;
using stream_test::written;

TEST(stream_out_nb, GrowsInBlocksOf128KiBMultiples) {
  struct row {
    std::size_t n;
    std::uint64_t block;
  };
  for (const row& c : {row{0, 131072}, row{1, 131072}, row{131070, 131072}, row{131071, 262144},
                       row{262142, 262144}, row{262143, 393216}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(jorm::stream_out_nb::block_size(c.n), c.block);
  }
  jorm::stream_out_nb one;
  EXPECT_EQ(one.reserve(1), 131072u);
  EXPECT_EQ(one.output().size(), 131072);
  jorm::stream_out_nb big;
  EXPECT_EQ(big.reserve(131071), 262144u);
  EXPECT_EQ(big.output().size(), 262144);
}

// A record that does not fit the room left gets a new block of its own: its
// bytes stay contiguous, and the room left behind is given back.
TEST(stream_out_nb, ARecordReservedAtOnceLandsInOneBlock) {
  jorm::stream_out_nb out;
  out.write_bytes(std::string(131070, 'a').data(), 131070);  // 2 bytes of room left
  EXPECT_EQ(out.reserve(2), 2u);
  out.write_u32(0x01020304);
  EXPECT_EQ(out.output().size(), 131070 + 131072);
  out.flush();
  EXPECT_EQ(out.output().size(), 131074);
  vopa::netbuf::iterator piece(out.output());
  piece.next();
  const char* p = nullptr;
  int len = 0;
  piece.get(p, len);
  EXPECT_EQ(hex(std::string(p, 4)), "01 02 03 04");
}

TEST(stream_out_nb, FlushLeavesExactlyTheBytesWritten) {
  jorm::stream_out_nb out;
  out.write_u8(1);
  out.pad(5);
  out.write_u16(0x0203);
  out.flush();
  EXPECT_EQ(out.output().size(), 8);
  EXPECT_EQ(out.bytes_written(), 8u);

  // The owner takes the output and goes on writing into the same stream.
  vopa::netbuf taken;
  taken.swap(out.output());
  out.write_bytes(std::string(300000, 'z').data(), 300000);
  out.pad(200000);
  out.flush();
  EXPECT_EQ(out.output().size(), 500000);
  EXPECT_EQ(out.bytes_written(), 500008u);
  EXPECT_EQ(hex(taken.to_string()), "01 00 00 00 00 00 02 03");
  const std::string second = out.output().to_string();
  EXPECT_EQ(second, std::string(300000, 'z') + std::string(200000, '\0'));

  out.flush();  // nothing written since: nothing changes
  EXPECT_EQ(out.output().size(), 500000);
}

TEST(stream_out, WritersStoreBigEndian) {
  const std::string wire = written(false, [](auto& out) {
    out.write_u8(0xAB);
    out.write_u16(0x0102);
    out.write_u32(0x03040506);
    out.write_string("hi");
    out.write_point({7, 65536 + 8});
    vopa::netbuf pieces;
    pieces.append(vopa::netbuf::from_string("x"));
    pieces.append(vopa::netbuf::from_string("yz"));
    out.write_netbuf(pieces);
  });
  EXPECT_EQ(hex(wire), "ab 01 02 03 04 05 06 00 00 00 02 68 69 00 07 00 08 78 79 7a");
}

}  // namespace
