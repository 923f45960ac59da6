/*
 * Tests the public buffer through what callers can see: its bytes, the addresses and number of its
 * pieces, and the errors it throws. Copies and slices share chunks, so many cases hold two handles
 * on the same memory, change one and look at the other. The rest cover joining of long chains,
 * clamped lengths, ownership of strings and caller memory, reuse of drained chunks and the INT_MAX
 * size limit. Tests that count releases share one global counter and reset it first.
 */
#include "netbuf/netbuf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf_chunk.h"
#include "netbuf_test_helpers.h"

namespace {

using netbuf_test::contents;
using netbuf_test::from_pieces;
using netbuf_test::pieces;
using vopa::netbuf;

int release_count = 0;
void count_release(void*) { ++release_count; }

// --- sharing -----------------------------------------------------------------

TEST(NetbufSharing, CopiesShareChunksWithoutCopyingBytes) {
  // Buffer a holds 3004 bytes. The slice of 2994 bytes from offset 10 therefore skips ten of the
  // letters and ends exactly at the end, with 2990 letters and the tail.
  netbuf a = netbuf::from_string(std::string(3000, 'a'));
  a.append(netbuf::from_string("tail"));
  const netbuf copy(a);
  const netbuf slice(a, 10, 2994);
  netbuf appended = netbuf::from_string("head");
  appended.append(a);

  const auto original = pieces(a);
  ASSERT_EQ(pieces(copy).size(), original.size());
  // Equal addresses prove sharing; equal bytes alone would also pass if the chunks had been
  // copied.
  for (std::size_t i = 0; i < original.size(); ++i)
    EXPECT_EQ(pieces(copy)[i].data, original[i].data);
  EXPECT_EQ(pieces(slice)[0].data, original[0].data + 10);
  // Piece 0 is "head", so the shared chunks start at index 1.
  EXPECT_EQ(pieces(appended)[1].data, original[0].data);
  EXPECT_EQ(slice.to_string(), std::string(2990, 'a') + "tail");
}

// Each case changes one side after copying; neither side may see the other's
// change, even though both start on the same chunks with room to spare.
struct write_case {
  const char* name;
  // Changes a buffer that holds "<body"; the two strings say what the change puts after and before
  // those bytes.
  std::function<void(netbuf&)> change;
  std::string added_back, added_front;
};

TEST(NetbufSharing, AWriteToOneCopyNeverReachesTheOther) {
  const write_case cases[] = {
      {"allocate_back", [](netbuf& b) { std::memcpy(b.allocate_back(3), "xyz", 3); }, "xyz", ""},
      {"allocate_front", [](netbuf& b) { std::memcpy(b.allocate_front(3), "xyz", 3); }, "", "xyz"},
      {"append", [](netbuf& b) { b.append("xyz", 3); }, "xyz", ""},
      {"append char", [](netbuf& b) { b.append('x'); }, "x", ""},
      {"prepend", [](netbuf& b) { b.prepend("xyz", 3); }, "", "xyz"},
      {"wish_allocate_back",
       [](netbuf& b) {
         char* p;
         int len;
         b.wish_allocate_back(3, p, len);
         std::memcpy(p, "xyz", 3);
         // The buffer has grown by the full len, so everything past the three written bytes is
         // taken off again.
         b.erase_back(len - 3);
       },
       "xyz", ""},
  };
  for (const write_case& c : cases) {
    // Runs both ways round, because neither the original nor the copy may treat a shared chunk as
    // its own.
    for (const bool change_the_copy : {true, false}) {
      // Both edge chunks have free room: the back one after its bytes, the
      // prepended one before them.
      netbuf original;
      original.append("body", 4);
      original.prepend("<", 1);
      netbuf copy(original);
      netbuf& changed = change_the_copy ? copy : original;
      const netbuf& other = change_the_copy ? original : copy;
      c.change(changed);
      EXPECT_EQ(contents(changed), c.added_front + "<body" + c.added_back) << c.name;
      EXPECT_EQ(contents(other), "<body")
          << c.name << (change_the_copy ? ", copy changed" : ", original changed");
    }
  }
}

TEST(NetbufSharing, BuffersOnOtherThreadsReleaseSharedChunksSafely) {
  const netbuf source = netbuf::from_string(std::string(5000, 's'));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread gets its own handles; only the chunks are shared.
    std::vector<netbuf> clones(500, source);
    // The handles move into the thread, which then changes and destroys them alone. The source
    // still holds the chunk throughout, so each 'x' must go to other memory and be found at offset
    // 5000.
    threads.emplace_back([clones = std::move(clones), &bad]() mutable {
      for (netbuf& b : clones) {
        b.append('x');
        if (b.size() != 5001 || b.find('x', 5001) != 5000) ++bad;
        b.clear();
      }
    });
  }
  // Joining comes first: the threads use the local counter by reference, and the checks below need
  // their final results.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(source.to_string(), std::string(5000, 's'));
}

// --- linearising ------------------------------------------------------------

netbuf one_byte_raw_pieces(int count, bool linearise) {
  // Static because the returned buffer still points at this byte. Each append adds its own view of
  // it, so the number of pieces equals count unless they are joined.
  static const char byte = 'r';
  netbuf b;
  for (int i = 0; i < count; ++i) b.append_raw_static(&byte, 1, linearise);
  return b;
}

TEST(NetbufLinearise, MoreThan128ViewsBecomeOne) {
  struct shape_case {
    const char* name;
    std::function<netbuf()> make;
    std::size_t views;
  };
  // Joining starts at the 129th view, and for raw appends only if the flag asks for it. Appending
  // a shared buffer, cloning and append_move join without a flag; the move case gets there with 1
  // + 128 views.
  const shape_case cases[] = {
      {"128 raw pieces stay", [] { return one_byte_raw_pieces(128, true); }, 128},
      {"129 raw pieces with the flag", [] { return one_byte_raw_pieces(129, true); }, 1},
      {"129 raw pieces without the flag", [] { return one_byte_raw_pieces(129, false); }, 129},
      {"129 shared appends",
       [] {
         netbuf b;
         const netbuf piece = one_byte_raw_pieces(1, false);
         for (int i = 0; i < 129; ++i) b.append(piece);
         return b;
       },
       1},
      {"clone of 129 pieces", [] { return netbuf(one_byte_raw_pieces(129, false), 0, INT_MAX); },
       1},
      {"append_move of 129 pieces",
       [] {
         netbuf b = one_byte_raw_pieces(1, false);
         netbuf more = one_byte_raw_pieces(128, false);
         b.append_move(more);
         return b;
       },
       1},
  };
  for (const shape_case& c : cases) {
    const netbuf b = c.make();
    EXPECT_EQ(pieces(b).size(), c.views) << c.name;
    EXPECT_EQ(contents(b), std::string(static_cast<std::size_t>(b.size()), 'r')) << c.name;
  }
}

TEST(NetbufLinearise, AllocateFlattensBeforeHandingOutMemory) {
  netbuf b = one_byte_raw_pieces(129, false);
  // The pointer has to stay good while the caller writes, so the 129 views are joined before it is
  // handed out. Joining later would move the new bytes away from p.
  char* p = b.allocate_back(2);
  std::memcpy(p, "ok", 2);
  // The flattened bytes moved, the new ones stay where they were written.
  EXPECT_LE(pieces(b).size(), 2u);
  EXPECT_EQ(b.to_string(), std::string(129, 'r') + "ok");
}

// --- contiguous access -------------------------------------------------------

TEST(NetbufFront, MergesShortLeadingPiecesUpToTheMaximum) {
  static const std::string long_piece(100, 'e');
  netbuf b = from_pieces({"a", "b", "c", "d", long_piece.c_str()});
  const char* p;
  int len;
  // The four single bytes are merged to reach the maximum of 4, while the 100-byte piece is left
  // alone, which makes two pieces.
  b.front(p, len, 4);
  ASSERT_EQ(len, 4);
  EXPECT_EQ(std::string(p, 4), "abcd");
  EXPECT_EQ(pieces(b).size(), 2u);
}

TEST(NetbufFront, GivesTheFirstPieceWhenItIsLong) {
  netbuf b = from_pieces({"0123456789", "ab"});
  const char* p;
  int len;
  // The first piece already has more than 4 bytes, so nothing is merged and its full length of 10
  // comes back: the maximum limits merging, not the result.
  b.front(p, len, 4);
  EXPECT_EQ(std::string(p, static_cast<std::size_t>(len)), "0123456789");
  b.whole(p, len);
  EXPECT_EQ(std::string(p, static_cast<std::size_t>(len)), "0123456789ab");
  EXPECT_EQ(pieces(b).size(), 1u);
}

TEST(NetbufFront, EmptyBufferGivesNothing) {
  netbuf b;
  // Both outputs start with other values, so the checks show that the call overwrites them even
  // when there is nothing to give.
  const char* p = "x";
  int len = 7;
  b.whole(p, len);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(b.to_string(), "");
}

// --- searching and comparing -----------------------------------------------

TEST(NetbufSearch, FindLooksOnlyAtTheFirstNBytes) {
  const netbuf b = from_pieces({"ab", "cd", "ef"});
  // The 'e' is at offset 4, so it is found only when n is at least 5. A count of zero or less
  // finds nothing, and one past the end searches just the bytes there are.
  EXPECT_EQ(b.find('e', 6), 4);
  EXPECT_EQ(b.find('e', 5), 4);
  EXPECT_EQ(b.find('e', 4), -1);
  EXPECT_EQ(b.find('a', 0), -1);
  EXPECT_EQ(b.find('a', -1), -1);
  EXPECT_EQ(b.find('z', 100), -1);
  EXPECT_EQ(netbuf().find('a', 1), -1);
}

TEST(NetbufSearch, CompareOrdersLikeBytesThenLength) {
  const netbuf b = from_pieces({"a", "bc"});
  EXPECT_EQ(b.compare("ab", 2), 1);
  EXPECT_EQ(b.compare("abcd", 4), -1);
  EXPECT_EQ(b.compare("abc", 3), 0);
  EXPECT_EQ(b.compare("abd", 3), -1);
  EXPECT_EQ(b.compare("abb", 3), 1);
  // As a signed char, 0xff would be -1 and sort below 'b', turning the result into 1.
  EXPECT_EQ(b.compare("a\xff", 2), -1);  // bytes compare unsigned
  EXPECT_EQ(b.compare(nullptr, 0), 1);
  EXPECT_EQ(netbuf().compare(nullptr, 0), 0);
}

// --- strings ---------------------------------------------------------------------

TEST(NetbufStrings, AppendMoveCopiesSmallStringsAndAdoptsLargeOnes) {
  // These sizes lie on both sides of the boundary: 4095 bytes are copied, and from 4096 on the
  // buffer takes over the string's own storage, seen by the unchanged address.
  for (const std::size_t size : {std::size_t{4095}, std::size_t{4096}}) {
    std::string s(size, 'm');
    const char* storage = s.data();
    netbuf b = netbuf::from_string("<");
    b.append_move(s, true);
    EXPECT_TRUE(s.empty()) << size;
    const bool adopted = pieces(b).back().data == storage;
    EXPECT_EQ(adopted, size == 4096) << size;
    EXPECT_EQ(contents(b), "<" + std::string(size, 'm')) << size;
  }
}

TEST(NetbufStrings, AppendMoveWithoutCopyAdoptsEvenShortStrings) {
  std::string s(100, 'q');
  // Must come before data() is read, since reserving may move the characters.
  s.reserve(200);  // heap storage, not the string's inline buffer
  const char* storage = s.data();
  netbuf b;
  b.append_move(s, false);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(pieces(b).at(0).data, storage);
}

TEST(NetbufStrings, AppendFromBackTakesTheLastBytes) {
  const netbuf b = from_pieces({"abc", "de", "fgh"});
  std::string s = ">";
  // The last four bytes span two pieces, "e" from the second and "fgh" from the third, and must
  // come out in buffer order. A count of 100 is cut to the 8 bytes present.
  b.append_from_back(s, 4);
  EXPECT_EQ(s, ">efgh");
  b.append_from_back(s, 100);
  EXPECT_EQ(s, ">efghabcdefgh");
  b.append_from_back(s, 0);
  EXPECT_EQ(s, ">efghabcdefgh");
  // A null string and a negative length both give an empty buffer.
  EXPECT_EQ(netbuf::from_string(static_cast<const char*>(nullptr)).size(), 0);
  EXPECT_EQ(netbuf::from_buffer("xy", -1).size(), 0);
}

// --- clamping ----------------------------------------------------------------------

TEST(NetbufClamp, OutOfRangeLengthsAffectOnlyWhatIsThere) {
  netbuf b = from_pieces({"abc", "def"});
  b.erase_front(-3);
  b.erase_back(0);
  EXPECT_EQ(b.to_string(), "abcdef");

  char out[16] = {};
  // copy_front leaves the buffer as it was, so take_back still finds six bytes and leaves "ab".
  EXPECT_EQ(b.copy_front(out, 100), 6);
  EXPECT_EQ(std::string(out, 6), "abcdef");
  EXPECT_EQ(b.take_back(out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_EQ(b.take_front(out, -1), 0);
  EXPECT_EQ(b.to_string(), "ab");
  b.erase_back(100);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.take_front(out, 5), 0);

  const netbuf source = netbuf::from_string("0123456789");
  EXPECT_EQ(netbuf(source, 8, 100).to_string(), "89");
  EXPECT_EQ(netbuf(source, 20, 5).to_string(), "");
  // The negative offset is raised to 0 and the length stays 3, so the result is "012" and not
  // empty.
  EXPECT_EQ(netbuf(source, -4, 3).to_string(), "012");
  EXPECT_EQ(netbuf(source, 3, 0).to_string(), "");
  // Offset plus length does not fit in an int here; the slice still has to end at the last byte.
  EXPECT_EQ(netbuf(source, 3, INT_MAX).to_string(), "3456789");
  EXPECT_EQ(b.allocate_back(0), nullptr);
  EXPECT_EQ(b.allocate_front(-1), nullptr);
}

// --- the handle ------------------------------------------------------------------

TEST(NetbufHandle, OperationsOnItselfKeepTheBytes) {
  netbuf b = from_pieces({"ab", "c"});
  // The buffer is both source and target, so its pieces must be fixed before it grows: 3 bytes
  // become 6, then 12 with the prepend. Moving it onto itself and assigning it to itself must not
  // release the bytes.
  b.append(b);
  EXPECT_EQ(b.to_string(), "abcabc");
  b.prepend(b);
  EXPECT_EQ(b.to_string(), "abcabcabcabc");
  b.append_move(b);
  EXPECT_EQ(b.to_string(), "abcabcabcabc");
  netbuf& same = b;
  b = same;
  EXPECT_EQ(b.to_string(), "abcabcabcabc");
  b.assign_from_ptr(b.get_ptr());
  EXPECT_EQ(b.to_string(), "abcabcabcabc");
}

TEST(NetbufHandle, PointersTravelAsPlainWords) {
  netbuf b = netbuf::from_string("payload");
  // After detaching, b has no handle and the caller owns the pointer. Passing false below takes
  // that ownership over, so p must not be adopted a second time.
  void* p = b.detach_ptr();
  EXPECT_EQ(b.get_ptr(), nullptr);
  netbuf adopted(p, false);
  EXPECT_EQ(adopted.get_ptr(), p);

  // Passing true leaves p with its owner and makes a new handle on the same bytes, which is why
  // the '!' shows up in only one of the two.
  netbuf shared(p, true);
  EXPECT_NE(shared.get_ptr(), p);
  shared.append('!');
  EXPECT_EQ(adopted.to_string(), "payload");
  EXPECT_EQ(shared.to_string(), "payload!");

  b = adopted;  // a detached handle can be assigned again
  EXPECT_EQ(b.to_string(), "payload");
}

TEST(NetbufHandle, MoveOfAnotherBufferEmptiesIt) {
  netbuf a = netbuf::from_string("front-");
  netbuf b = from_pieces({"x", "y"});
  a.append_move(b);
  EXPECT_EQ(a.to_string(), "front-xy");
  EXPECT_TRUE(b.empty());
  netbuf empty;
  empty.append_move(a);
  EXPECT_EQ(empty.to_string(), "front-xy");
  EXPECT_TRUE(a.empty());
}

TEST(NetbufHandle, IteratorOfADetachedHandleIsNeverValid) {
  netbuf b;
  // The temporary adopts the detached pointer and destroys it at once, so nothing leaks and b is
  // left with a null handle.
  netbuf(b.detach_ptr(), false);
  netbuf::iterator it(b);
  EXPECT_FALSE(it.valid());
  const char* p = "x";
  int len = 3;
  it.get(p, len);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0);
  it.next();
  EXPECT_FALSE(netbuf::iterator(it).valid());
}

// --- growing in place ----------------------------------------------------------

TEST(NetbufGrowth, SmallAppendsAndPrependsGrowTheEdgeChunk) {
  netbuf b;
  char* first = b.allocate_back(10);
  char* second = b.allocate_back(20);
  // The second allocation continues in the same chunk, right behind the first ten bytes.
  EXPECT_EQ(second, first + 10);
  char* before = b.allocate_front(5);
  char* further = b.allocate_front(5);
  // At the front, room is used downwards: the first prepend opens a chunk with space before its
  // bytes and the next one moves 5 bytes lower. That leaves one chunk for each end.
  EXPECT_EQ(further, before - 5);
  EXPECT_EQ(pieces(b).size(), 2u);
}

TEST(NetbufGrowth, WishAllocateGivesTheFreeRoomOfTheLastChunk) {
  netbuf b;
  b.append("abc", 3);
  char* p;
  int len;
  // Only one byte is asked for, but the free rest of the chunk is given, starting right after
  // "abc". It counts as content until erase_back returns it.
  b.wish_allocate_back(1, p, len);
  EXPECT_GT(len, 1);
  EXPECT_EQ(p, pieces(b).back().data + 3);
  EXPECT_EQ(b.size(), 3 + len);
  b.erase_back(len);

  netbuf fixed = from_pieces({"static"});
  fixed.wish_allocate_back(8, p, len);
  EXPECT_EQ(len, 8);  // caller memory that is not writable: a new chunk
  EXPECT_EQ(pieces(fixed).size(), 2u);
}

// --- reusing erased chunks ----------------------------------------------------

// A drained queue writes its next bytes into a chunk it has just used (with
// the caches on), unless another buffer still holds that chunk: then the
// other buffer keeps its bytes and the queue gets fresh memory.
TEST(NetbufReuse, ErasedChunksComeBackOnlyWhileNoOtherBufferHoldsThem) {
  struct drain_case {
    const char* name;
    std::function<void(netbuf&)> drain;
  };
  const drain_case cases[] = {
      {"erase_front", [](netbuf& b) { b.erase_front(b.size()); }},
      {"erase_back", [](netbuf& b) { b.erase_back(b.size()); }},
      {"clear", [](netbuf& b) { b.clear(); }},
      {"take_front in pieces",
       [](netbuf& b) {
         // Takes 100 bytes at a time, so each chunk is used up in steps and the 3000 bytes need 30
         // rounds.
         char out[100];
         while (!b.empty()) b.take_front(out, sizeof out);
       }},
  };
  for (const drain_case& c : cases) {
    for (const bool copy_kept : {false, true}) {
      // Two chunks: the second append does not fit the first one's room.
      netbuf queue;
      queue.append(std::string(1000, 'a'));
      queue.append(std::string(2000, 'b'));
      std::vector<const char*> used;
      // Addresses are noted before draining and later only compared, not read, because the chunks
      // may be gone by then.
      for (const auto& p : pieces(queue)) used.push_back(p.data);
      ASSERT_EQ(used.size(), 2u);
      const netbuf copy = copy_kept ? queue : netbuf();

      c.drain(queue);
      queue.append(std::string(1000, 'c'));
      EXPECT_EQ(contents(queue), std::string(1000, 'c')) << c.name;
      // Either of the two old chunks counts as reuse; which one comes back is left open.
      const bool reused = std::find(used.begin(), used.end(), pieces(queue)[0].data) != used.end();
      if (copy_kept) {
        EXPECT_FALSE(reused) << c.name;
        EXPECT_EQ(copy.to_string(), std::string(1000, 'a') + std::string(2000, 'b')) << c.name;
      } else if (vopa::netbuf_imp::caches_enabled()) {
        EXPECT_TRUE(reused) << c.name;
      }
    }
  }
}

// --- caller memory -----------------------------------------------------------

TEST(NetbufCallerMemory, ReleasedOnceTheLastViewGoes) {
  release_count = 0;
  static char memory[8] = "raw mem";
  {
    netbuf b;
    b.append_raw(memory, 7, false, count_release, nullptr, false);
    // Views bytes 2 to 4, "w m". This slice alone keeps the memory held after b is cleared, so the
    // callback must wait until the block ends.
    const netbuf copy(b, 2, 3);
    b.clear();
    EXPECT_EQ(release_count, 0);
    EXPECT_EQ(copy.to_string(), "w m");
  }
  EXPECT_EQ(release_count, 1);
  netbuf().append_raw(memory, 0, false, count_release, nullptr, false);
  EXPECT_EQ(release_count, 2);  // nothing to hold: released at once
}

TEST(NetbufCallerMemory, WritableMemoryIsReusedOnlyWhileUnshared) {
  // Declared before the buffer, so it is destroyed after it; no release callback is given.
  char memory[8] = "abcdefg";
  netbuf b;
  b.append_raw(memory, 7, true, nullptr, nullptr, false);
  // Leaves "abcd" with free room from index 4 on, which is the byte both checks look at.
  b.erase_back(3);
  {
    const netbuf copy(b);
    b.append('X');
    EXPECT_EQ(memory[4], 'e');  // shared: a new chunk took the byte
    EXPECT_EQ(copy.to_string(), "abcd");
  }
  // Removes the 'X' that went to another chunk, so the caller's memory is the last piece again and
  // 'Y' can go to index 4.
  b.erase_back(1);
  b.append('Y');
  EXPECT_EQ(memory[4], 'Y');  // no longer shared: written in place
  EXPECT_EQ(b.to_string(), "abcdY");
}

// --- the size limit ------------------------------------------------------------

// A buffer of exactly INT_MAX - 1 bytes that are never touched: static
// views onto address space reserved without memory behind it.
class NetbufSizeLimit : public testing::Test {
 protected:
  void SetUp() override {
    // PROT_NONE makes each read or write of these pages fault, so an operation that copied or
    // joined the big views would crash the test.
    m_space =
        ::mmap(nullptr, m_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m_space, MAP_FAILED);
    full.append_raw_static(static_cast<const char*>(m_space), INT_MAX - 1, false);
  }
  // Runs before the fixture's buffer is destroyed, so dropping the views must not touch the
  // mapping.
  void TearDown() override { ::munmap(m_space, m_length); }

  netbuf full;

 private:
  // This is 2^31 bytes, one more than INT_MAX, so the views fit inside the mapping.
  const std::size_t m_length = std::size_t{1} << 31;
  void* m_space = nullptr;
};

TEST_F(NetbufSizeLimit, ReachesTheLimitAndRefusesToPassIt) {
  // Takes the one byte left, so the cases below start exactly at the limit.
  full.append('x');
  ASSERT_EQ(full.size(), INT_MAX);
  const netbuf one = netbuf::from_string("1");
  struct limit_case {
    const char* name;
    std::function<void(netbuf&)> grow;
    // Names the function that refused, so a case also fails if the limit is noticed in another
    // place. Plain appends and prepends end up in allocate, for example.
    const char* error;
  };
  const limit_case cases[] = {
      {"append char", [](netbuf& b) { b.append('y'); }, ":Error in 'netbuf_imp::allocate'"},
      {"append bytes", [](netbuf& b) { b.append("yz", 2); }, ":Error in 'netbuf_imp::allocate'"},
      {"prepend bytes", [](netbuf& b) { b.prepend("yz", 2); }, ":Error in 'netbuf_imp::allocate'"},
      {"allocate_front", [](netbuf& b) { b.allocate_front(1); },
       ":Error in 'netbuf_imp::allocate'"},
      {"wish_allocate_back",
       [](netbuf& b) {
         char* p;
         int len;
         b.wish_allocate_back(1, p, len);
       },
       ":Error in 'netbuf_imp::wish_allocate'"},
      {"append netbuf", [&](netbuf& b) { b.append(one); }, ":Error in 'netbuf_imp::append_shared'"},
      {"prepend netbuf", [&](netbuf& b) { b.prepend(one); },
       ":Error in 'netbuf_imp::append_shared'"},
      {"append itself", [](netbuf& b) { b.append(b); }, ":Error in 'netbuf_imp::append_shared'"},
      {"append_move netbuf",
       [](netbuf& b) {
         netbuf more = netbuf::from_string("more");
         b.append_move(more);
       },
       ":Error in 'netbuf_imp::append_move'"},
      {"append_move string",
       [](netbuf& b) {
         // Passing false skips the copying path, so the refusal comes from the adopting one.
         std::string s(5000, 's');
         b.append_move(s, false);
       },
       ":Error in 'netbuf::append_move'"},
      {"append_raw_static", [](netbuf& b) { b.append_raw_static("z", 1, false); },
       ":Error in 'netbuf_imp::append_raw'"},
  };
  for (const limit_case& c : cases) {
    try {
      c.grow(full);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.name << " passed the limit";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    // A refused call must leave the size alone; the next case depends on it, since they all use
    // the same buffer.
    EXPECT_EQ(full.size(), INT_MAX) << c.name;
  }
  EXPECT_EQ(one.size(), 1);
}

TEST_F(NetbufSizeLimit, RefusedCallerMemoryIsReleasedAndStringsAreKept) {
  full.append('x');
  release_count = 0;
  static char memory[1];
  // append_raw takes charge of the memory as soon as it is called, so it runs the callback once
  // even when it throws, and the caller must not free it again.
  EXPECT_THROW(full.append_raw(memory, 1, false, count_release, nullptr, false), vopa::exception);
  EXPECT_EQ(release_count, 1);

  std::string s(5000, 'k');
  // A string works the other way: on failure it stays with the caller, with its bytes intact.
  EXPECT_THROW(full.append_move(s, false), vopa::exception);
  EXPECT_EQ(s, std::string(5000, 'k'));
}

TEST_F(NetbufSizeLimit, WishAllocateStopsAtTheLimit) {
  full.append('x');  // the last chunk has plenty of room after this byte
  // Makes room for 5 bytes below the limit, so the wish for 100 is cut to 5, although the chunk
  // could hold more.
  full.erase_front(5);
  char* p;
  int len;
  full.wish_allocate_back(100, p, len);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(full.size(), INT_MAX);
}

}  // namespace
