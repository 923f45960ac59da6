// The connection's zlib streams against a bare zlib z_stream as the peer:
// one deflater's rectangles inflate block by block, resets start a new zlib
// stream, and an inflated stream end is an error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "stream_bytes.h"
#include "streams/incomplete.h"
#include "streams/stream_in_zip.h"
#include "streams/zlib_out.h"
#include "streams/zlib_stream.h"
#include "support/exception_text.h"
#include "support/hex_text.h"

namespace {

using qor_test::hex;
using stream_test::written;

// Bytes that compress but not to nothing: a rectangle's worth of pixels.
std::string pixels(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    out[i] = static_cast<char>((x >> 16) % 7 + (i / 64) % 3);
  }
  return out;
}

// zlib itself on the other end.
class bare_inflater {
 public:
  bare_inflater() { EXPECT_EQ(inflateInit(&m_z), Z_OK); }
  ~bare_inflater() { inflateEnd(&m_z); }

  // Everything the block gives with a sync flush, and zlib's result.
  std::string inflate_block(const std::string& block, int* result = nullptr) {
    std::string out;
    m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    m_z.avail_in = static_cast<uInt>(block.size());
    int r;
    do {
      char room[4096];
      m_z.next_out = reinterpret_cast<Bytef*>(room);
      m_z.avail_out = sizeof room;
      r = inflate(&m_z, Z_SYNC_FLUSH);
      out.append(room, sizeof room - m_z.avail_out);
    } while (r == Z_OK && (m_z.avail_in > 0 || m_z.avail_out == 0));
    if (result) *result = r;
    return out;
  }

 private:
  z_stream m_z{};
};

std::string deflated(jorm::zlib_holder& holder, const std::string& data) {
  jorm::zlib_out out(holder);
  out.write(vopa::netbuf::from_string(data));
  out.flush();
  return out.output.to_string();
}

TEST(zlib_out, RectanglesThroughOneDeflaterInflateBlockByBlock) {
  jorm::zlib_holder holder;
  const std::string first = pixels(70000, 1);  // more than one output round
  const std::string second = pixels(5000, 2);
  const std::string block1 = deflated(holder, first);
  ASSERT_TRUE(holder);
  const std::string block2 = deflated(holder, second);

  EXPECT_EQ(hex(block1.substr(0, 2)), "78 9c");
  // A sync flush ends every block on the empty stored block.
  EXPECT_EQ(hex(block1.substr(block1.size() - 4)), "00 00 ff ff");
  EXPECT_EQ(hex(block2.substr(block2.size() - 4)), "00 00 ff ff");
  // The second block goes on with the first one's stream: no new header.
  EXPECT_NE(hex(block2.substr(0, 2)), "78 9c");

  bare_inflater peer;
  int result = 0;
  EXPECT_EQ(peer.inflate_block(block1, &result), first);
  EXPECT_EQ(result, Z_OK);
  EXPECT_EQ(peer.inflate_block(block2, &result), second);
  EXPECT_EQ(result, Z_OK);
}

TEST(zlib_stream, AResetDeflaterStartsAFreshZlibStream) {
  jorm::zlib_holder holder;
  deflated(holder, pixels(1000, 3));
  holder->reset();
  const std::string after = deflated(holder, pixels(1000, 4));
  EXPECT_EQ(hex(after.substr(0, 2)), "78 9c");
  bare_inflater fresh;
  EXPECT_EQ(fresh.inflate_block(after), pixels(1000, 4));
}

TEST(zlib_stream, BothEndsResetTogetherStayInStep) {
  jorm::zlib_holder deflater;
  jorm::zlib_holder inflater(new jorm::zlib_stream);
  inflater->init(jorm::zlib_stream::inflater);
  vopa::netbuf out;
  const std::string before = deflated(deflater, pixels(3000, 5));
  inflater->decompress(out, before.data(), before.size(), Z_NO_FLUSH);
  EXPECT_EQ(out.to_string(), pixels(3000, 5));

  deflater->reset();
  inflater->reset();
  const std::string after = deflated(deflater, pixels(3000, 6));
  out.clear();
  inflater->decompress(out, after.data(), after.size(), Z_NO_FLUSH);
  EXPECT_EQ(out.to_string(), pixels(3000, 6));
}

// What a bare deflater sends with sync flushes our inflater takes block by
// block, also blocks that inflate to more than one output round.
TEST(zlib_stream, InflatesABareDeflatersBlocks) {
  z_stream peer{};
  ASSERT_EQ(deflateInit(&peer, 6), Z_OK);
  jorm::zlib_stream ours;
  ours.init(jorm::zlib_stream::inflater);
  for (unsigned seed : {7u, 8u, 9u}) {
    const std::string data = pixels(seed * 40000, seed);
    std::string block(compressBound(data.size()) + 64, '\0');
    peer.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    peer.avail_in = static_cast<uInt>(data.size());
    peer.next_out = reinterpret_cast<Bytef*>(block.data());
    peer.avail_out = static_cast<uInt>(block.size());
    ASSERT_EQ(deflate(&peer, Z_SYNC_FLUSH), Z_OK);
    block.resize(block.size() - peer.avail_out);
    vopa::netbuf out;
    ours.decompress(out, block.data(), block.size(), Z_NO_FLUSH);
    EXPECT_EQ(out.to_string(), data) << seed;
  }
  deflateEnd(&peer);
}

TEST(zlib_stream, AStreamEndingBlockThrows) {
  const std::string data = pixels(100, 10);
  std::string block(compressBound(data.size()), '\0');
  uLongf length = block.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(block.data()), &length,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), 6),
            Z_OK);
  jorm::zlib_stream ours;
  ours.init(jorm::zlib_stream::inflater);
  vopa::netbuf out;
  EXPECT_EQ(qor_test::failure_of([&] { ours.decompress(out, block.data(), length, Z_NO_FLUSH); }),
            ":Error in 'decompress'");
}

TEST(zlib_stream, FailuresNameTheirCause) {
  jorm::zlib_stream s;
  EXPECT_EQ(qor_test::failure_of([&] { s.init(3); }), "zlib_stream: unknown type");
  EXPECT_EQ(s.type(), jorm::zlib_stream::none);
  s.init(jorm::zlib_stream::inflater);
  vopa::netbuf out;
  EXPECT_EQ(qor_test::failure_of([&] { s.decompress(out, "garbage!", 8, Z_NO_FLUSH); }),
            ":Error in 'decompress'");
  jorm::zlib_stream none;
  none.reset();  // type 0: nothing to do
  EXPECT_EQ(none.type(), jorm::zlib_stream::none);
}

// A small block that inflates without bound stops at the caller's limit.
TEST(zlib_stream, InflationStopsAtTheLimit) {
  jorm::zlib_holder holder;
  const std::string block = deflated(holder, std::string(1 << 20, 'a'));
  ASSERT_LT(block.size(), 2048u);
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{(1 << 20) - 1}}) {
    SCOPED_TRACE(limit);
    jorm::zlib_stream s;
    s.init(jorm::zlib_stream::inflater);
    vopa::netbuf out;
    EXPECT_EQ(qor_test::failure_of([&] { s.decompress(out, block.data(), block.size(), Z_NO_FLUSH, limit); }),
              "zlib_stream: inflated data above limit");
    EXPECT_LE(static_cast<std::uint64_t>(out.size()), limit + 1);
  }
  jorm::zlib_stream exact;
  exact.init(jorm::zlib_stream::inflater);
  vopa::netbuf out;
  exact.decompress(out, block.data(), block.size(), Z_NO_FLUSH, 1 << 20);
  EXPECT_EQ(out.size(), 1 << 20);
}

// A snapshot put back leaves the deflater as it was: the peer inflates what
// follows as if the snapshot's data had never been compressed.
TEST(zlib_stream, CopyFromRestoresASnapshot) {
  jorm::zlib_holder holder;
  bare_inflater peer;
  EXPECT_EQ(peer.inflate_block(deflated(holder, pixels(2000, 11))), pixels(2000, 11));

  jorm::zlib_stream snapshot;
  snapshot.copy_from(holder.get());
  EXPECT_EQ(snapshot.type(), jorm::zlib_stream::deflater);
  deflated(holder, pixels(2000, 12));  // the trial, never sent
  holder->copy_from(&snapshot);
  EXPECT_EQ(peer.inflate_block(deflated(holder, pixels(2000, 13))), pixels(2000, 13));

  jorm::zlib_stream empty;
  snapshot.copy_from(&empty);
  EXPECT_EQ(snapshot.type(), jorm::zlib_stream::none);
  snapshot.copy_from(nullptr);
  EXPECT_EQ(snapshot.type(), jorm::zlib_stream::none);
}

// The length and block of a compressed rectangle as the update carries it.
std::string framed_block(bool compact, const std::string& block) {
  return written(compact, [&](auto& out) {
    out.write_compact_u32(static_cast<std::uint32_t>(block.size()));
    out.write_bytes(block.data(), block.size());
    out.write_u8(0xEE);
  });
}

TEST(stream_in_zip, InflatesTheWholeBlockOnceItHasArrived) {
  jorm::zlib_holder deflater;
  const std::string data = pixels(9000, 14);
  const std::string wire = framed_block(true, deflated(deflater, data));
  jorm::zlib_holder inflater;

  // Cut anywhere inside the block: incomplete, and the source untouched.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, wire.size() / 2, wire.size() - 2}) {
    vopa::netbuf source = vopa::netbuf::from_string(wire.substr(0, cut));
    jorm::stream_in_nb in(&source);
    in.set_compact(true);
    EXPECT_THROW(
        {
          jorm::stream_in_zip zip(in, inflater);
          zip.inflate_pending(1);
        },
        jorm::incomplete);
    EXPECT_EQ(source.size(), static_cast<int>(cut));
  }
  ASSERT_TRUE(inflater);  // created by the first attempt, still fresh

  vopa::netbuf source = vopa::netbuf::from_string(wire);
  jorm::stream_in_nb in(&source);
  in.set_compact(true);
  jorm::stream_in_zip zip(in, inflater);
  EXPECT_EQ(zip.inflate_pending(data.size()), data.size());
  EXPECT_EQ(zip.pending(), 0u);
  std::string got(data.size(), '\0');
  zip.read_bytes(got.data(), got.size());
  EXPECT_EQ(got, data);
  EXPECT_THROW(zip.read_u8(), jorm::incomplete);
  EXPECT_EQ(in.read_u8(), 0xEE);  // the source goes on after the block
}

TEST(stream_in_zip, ReadsThePlainLengthAndHonoursTheLimit) {
  jorm::zlib_holder deflater;
  const std::string data = pixels(5000, 15);
  const std::string wire = framed_block(false, deflated(deflater, data));
  vopa::netbuf source = vopa::netbuf::from_string(wire);
  jorm::stream_in_nb in(&source);
  jorm::zlib_holder inflater;
  jorm::stream_in_zip zip(in, inflater, 4999);
  EXPECT_EQ(qor_test::failure_of([&] { zip.inflate_pending(1); }),
            "zlib_stream: inflated data above limit");
}

}  // namespace
