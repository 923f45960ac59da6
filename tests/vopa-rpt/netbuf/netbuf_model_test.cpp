// Random operations on a few buffers that share chunks with each other, each
// checked against a std::string that does the same work. Every buffer is
// compared with its string after every step, so a write that leaks into a
// shared chunk shows up in the buffer that did not make it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>

#include "netbuf/netbuf.h"
#include "netbuf_test_helpers.h"

namespace {

using vopa::netbuf;

// Each step must apply the same change to both members; the string defines what the buffer should
// hold.
struct modelled {
  netbuf buf;
  std::string oracle;
};

// Caller memory handed to buffers with append_raw; counts what is still
// held so that the test sees every release happen exactly once.
int raw_outstanding = 0;
// The buffer gets the start of the array as the callback's argument, so delete[] here matches the
// new char[] of the append_raw step. A second release of the same array would push the counter
// below what is really held.
void release_raw(void* p) {
  delete[] static_cast<char*>(p);
  --raw_outstanding;
}

// Buffers keep views into this string instead of copying it, so it must outlive them and must not
// change after the first call. Byte i is the letter at i % 26, so offset 27 holds 'b'.
const std::string& static_bytes() {
  static const std::string s = [] {
    std::string t(70000, '\0');
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + i % 26);
    return t;
  }();
  return s;
}

// Clamping comes before the cast, because a negative int turned straight into size_t would become
// a huge length: -2 gives 0 here. This is how the oracle ignores the same lengths that the buffer
// has to ignore.
std::size_t positive(int n) { return static_cast<std::size_t>(std::max(n, 0)); }

class netbuf_model : public testing::TestWithParam<unsigned> {
 protected:
  static constexpr int pool_size = 4;
  // Applied by trim to the buffer a step changed, and only after the comparison, so a buffer can
  // be larger than this for a while.
  static constexpr std::size_t size_cap = 48 * 1024;

  // The test parameter is the seed, so a failing seed replays the same steps when built with the
  // same standard library.
  std::mt19937 rng{GetParam()};
  std::array<modelled, pool_size> pool;
  // What went wrong in the last step; empty while nothing did.
  std::string problem;

  // n must be at least 1, since the distribution needs a range that is not empty. Callers with a
  // size that may be zero add one to it or check for emptiness first.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool coin() { return below(2) == 0; }
  modelled& any() { return pool[positive(below(pool_size))]; }

  // Mostly small pieces, some around the size classes, a few large ones,
  // and now and then a length that must do nothing.
  int piece_length() {
    // Of 100 draws, 3 give 0, -1 or -2, 67 give 1 to 64, 25 give 65 to 4164 and 5 give 4097 to
    // 74096.
    const int r = below(100);
    if (r < 3) return -below(3);
    if (r < 70) return 1 + below(64);
    if (r < 95) return 65 + below(4100);
    return 4097 + below(70000);
  }
  // A length for erasing or copying, sometimes past the end or negative.
  int span(const modelled& m) {
    // For a size of 10, one draw in ten gives 0 to -2, one gives 10 to 19, and the rest give 0 to
    // 10 with both ends included.
    const int size = static_cast<int>(m.oracle.size());
    const int r = below(10);
    if (r == 0) return -below(3);
    if (r == 1) return size + below(10);
    return below(size + 1);
  }
  // Uses the full byte range, zero included, so code that stops at a terminator or compares signed
  // characters gets caught. A length below 1 gives an empty string, which leaves the oracle as it
  // was.
  std::string random_bytes(int n) {
    std::string s(positive(n), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }
  // The allocate calls return null for lengths below 1, and memcpy must not get a null pointer
  // even for zero bytes, hence the check.
  static void fill(char* p, const std::string& bytes) {
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  }

  // Keeps only the first failure of a step. The test body reads it once step has returned,
  // together with the name of the operation.
  void expect(bool ok, const char* failure) {
    if (!ok && problem.empty()) problem = failure;
  }

  testing::AssertionResult matches(int index) {
    const modelled& m = pool[positive(index)];
    if (m.buf.size() != static_cast<int>(m.oracle.size()))
      return testing::AssertionFailure() << "buffer " << index << " has size " << m.buf.size()
                                         << ", expected " << m.oracle.size();
    if (netbuf_test::contents(m.buf) != m.oracle)
      return testing::AssertionFailure() << "buffer " << index << " holds other bytes";
    return testing::AssertionSuccess();
  }

  // One random operation on buffer a, with buffer b (possibly a itself) as
  // the other operand; returns its name.
  const char* step(modelled& a, modelled& b) {
    // Draws 28 and 29 both land in the default branch, so the iterator check runs twice as often
    // as each other case. Since a and b may be the same buffer, each two-buffer case also has to
    // hold for a buffer used on itself.
    switch (below(30)) {
      case 0:
        a.buf.append(b.buf);
        a.oracle += std::string(b.oracle);
        return "append(netbuf)";
      case 1:
        a.buf.prepend(b.buf);
        a.oracle = std::string(b.oracle) + a.oracle;
        return "prepend(netbuf)";
      case 2:
        a.buf.append_move(b.buf);
        // Moving a buffer onto itself must leave it unchanged, so the oracle changes only when the
        // two differ.
        if (&a != &b) {
          a.oracle += b.oracle;
          b.oracle.clear();
        }
        return "append_move(netbuf)";
      case 3: {
        const char c = static_cast<char>(below(256));
        a.buf.append(c);
        a.oracle += c;
        return "append(char)";
      }
      case 4: {
        const int n = piece_length();
        const std::string s = random_bytes(n);
        a.buf.append(s.data(), n);
        a.oracle += s;
        return "append(data, n)";
      }
      case 5: {
        const int n = piece_length();
        const std::string s = random_bytes(n);
        a.buf.prepend(s.data(), n);
        a.oracle.insert(0, s);
        return "prepend(data, n)";
      }
      case 6: {
        const std::string s = random_bytes(piece_length());
        if (coin()) {
          a.buf.append(s);
          a.oracle += s;
          return "append(string)";
        }
        a.buf.prepend(s);
        a.oracle.insert(0, s);
        return "prepend(string)";
      }
      case 7: {
        std::string s = random_bytes(piece_length());
        // The oracle takes the bytes first, because append_move leaves s empty.
        a.oracle += s;
        a.buf.append_move(s, coin());
        expect(s.empty(), "the string was not left empty");
        return "append_move(string)";
      }
      case 8: {
        const int n = piece_length();
        const std::string s = random_bytes(n);
        char* mem = new char[positive(n) + 1];
        fill(mem, s);
        // Counted before the call, because a length below 1 makes append_raw release the memory at
        // once. The extra byte in the allocation keeps the array from having zero length.
        ++raw_outstanding;
        a.buf.append_raw(mem, n, coin(), release_raw, mem, coin());
        a.oracle += s;
        return "append_raw";
      }
      case 9: {
        // The view must stay inside the static string: the largest offset, 9999, plus 60000 bytes
        // ends at 69999, below its 70000.
        const int n = std::min(piece_length(), 60000);
        const int from = below(10000);
        a.buf.append_raw_static(static_bytes().data() + from, n, coin());
        a.oracle.append(static_bytes(), positive(from), positive(n));
        return "append_raw_static";
      }
      case 10: {
        const int n = piece_length();
        const std::string s = random_bytes(n);
        // The new bytes already count towards the buffer's size when the call returns, so they
        // have to be filled before the buffers are compared.
        char* p = a.buf.allocate_back(n);
        expect((p != nullptr) == (n >= 1), "memory for nothing, or none for something");
        fill(p, s);
        a.oracle += s;
        return "allocate_back";
      }
      case 11: {
        const int n = piece_length();
        const std::string s = random_bytes(n);
        char* p = a.buf.allocate_front(n);
        expect((p != nullptr) == (n >= 1), "memory for nothing, or none for something");
        fill(p, s);
        a.oracle.insert(0, s);
        return "allocate_front";
      }
      case 12: {
        const int n = piece_length();
        char* p = nullptr;
        int len = -1;
        a.buf.wish_allocate_back(n, p, len);
        if (n < 1) {
          expect(!p && len == 0, "room for nothing");
          return "wish_allocate_back";
        }
        expect(p && len >= 1, "no room");
        // The buffer has already grown by len, which may differ from n, so the unused tail has to
        // be taken off again. With len 100 and used 30, erase_back(70) leaves 30 new bytes.
        const int used = below(len + 1);
        const std::string s = random_bytes(used);
        fill(p, s);
        a.buf.erase_back(len - used);
        a.oracle += s;
        return "wish_allocate_back";
      }
      case 13: {
        const int n = span(a);
        a.buf.erase_front(n);
        a.oracle.erase(0, positive(n));
        return "erase_front";
      }
      case 14: {
        const int n = span(a);
        a.buf.erase_back(n);
        // The min keeps the unsigned subtraction from wrapping: erasing 9 of 5 bytes resizes to 0.
        a.oracle.resize(a.oracle.size() - std::min(a.oracle.size(), positive(n)));
        return "erase_back";
      }
      case 15:
        // Clears only one time in eight; otherwise the buffers would seldom grow long chains of
        // chunks. The other times this step does nothing.
        if (below(8) == 0) {
          a.buf.clear();
          a.oracle.clear();
        }
        return "clear";
      case 16: {
        const int n = span(a);
        std::string out(positive(n), '\0');
        // The string starts with room for n bytes and shrinks to the returned count, so a wrong
        // count fails the comparison just as wrong bytes do.
        out.resize(positive(a.buf.copy_front(out.data(), n)));
        expect(out == a.oracle.substr(0, positive(n)), "copied other bytes");
        return "copy_front";
      }
      case 17: {
        const int n = span(a);
        std::string out(positive(n), '\0');
        out.resize(positive(a.buf.take_front(out.data(), n)));
        expect(out == a.oracle.substr(0, positive(n)), "took other bytes");
        a.oracle.erase(0, positive(n));
        return "take_front";
      }
      case 18: {
        const int n = span(a);
        std::string out(positive(n), '\0');
        out.resize(positive(a.buf.take_back(out.data(), n)));
        const std::size_t keep = a.oracle.size() - std::min(a.oracle.size(), positive(n));
        expect(out == a.oracle.substr(keep), "took other bytes");
        a.oracle.resize(keep);
        return "take_back";
      }
      case 19: {
        const bool present = !a.oracle.empty() && coin();
        // Half the time a byte known to be in the buffer is sought, so hits are common. It may
        // still lie beyond the first n bytes: 'c' in "abc" with n = 2 must give -1.
        const char c = present ? a.oracle[positive(below(static_cast<int>(a.oracle.size())))]
                               : static_cast<char>(below(256));
        const int n = span(a);
        const std::size_t at = a.oracle.substr(0, positive(n)).find(c);
        expect(a.buf.find(c, n) == (at == std::string::npos ? -1 : static_cast<int>(at)),
               "another offset");
        return "find";
      }
      case 20: {
        // Starts from a prefix of the buffer, then may change one byte and may add one, so equal,
        // smaller and larger operands all turn up and differences often lie deep inside.
        std::string other = a.oracle.substr(0, positive(span(a)));
        if (!other.empty() && coin())
          other[positive(below(static_cast<int>(other.size())))] = static_cast<char>(below(256));
        if (coin()) other += static_cast<char>(below(256));
        // std::string compares bytes as unsigned, then by length.
        const int expected = (a.oracle > other) - (a.oracle < other);
        expect(a.buf.compare(other.data(), static_cast<int>(other.size())) == expected,
               "another order");
        return "compare";
      }
      case 21: {
        const int max = below(3) == 0 ? below(8) : piece_length();
        const char* p = nullptr;
        int len = -1;
        a.buf.front(p, len, max);
        if (a.oracle.empty()) {
          expect(!p && len == 0, "bytes from an empty buffer");
        } else {
          // A buffer with bytes must give at least one, even when max is zero or negative. How
          // many it gives is left open; they only have to be its leading bytes.
          expect(len >= 1 && positive(len) <= a.oracle.size(), "a bad length");
          expect(std::string(p, positive(len)) == a.oracle.substr(0, positive(len)), "other bytes");
        }
        return "front";
      }
      case 22:
        expect(a.buf.to_string() == a.oracle, "other bytes");
        return "to_string";
      case 23: {
        const int offset = below(3) == 0 ? -below(5) : below(static_cast<int>(b.oracle.size()) + 5);
        // With the largest int as length, offset + length does not fit in an int, so the end has
        // to be clamped without forming that sum. A negative offset counts as 0 and does not
        // shorten the slice.
        const int length = below(3) == 0 ? 2147483647 : span(b);
        // Built as a separate buffer before a is assigned, because a and b may be the same.
        netbuf slice(b.buf, offset, length);
        const std::size_t from = std::min(b.oracle.size(), positive(offset));
        a.oracle = b.oracle.substr(from, positive(length));
        a.buf = slice;
        return "slice";
      }
      case 24:
        if (coin())
          a.buf = b.buf;
        else
          a.buf.assign_from_ptr(b.buf.get_ptr());
        a.oracle = std::string(b.oracle);
        return "assign";
      case 25:
        a.buf.swap(b.buf);
        std::swap(a.oracle, b.oracle);
        return "swap";
      case 26: {
        // The leading "x" shows that the bytes are added to the string and do not replace it.
        std::string s = "x";
        const int n = span(a);
        a.buf.append_from_back(s, n);
        const std::size_t k = std::min(a.oracle.size(), positive(n));
        expect(s == "x" + a.oracle.substr(a.oracle.size() - k), "other bytes");
        return "append_from_back";
      }
      case 27: {
        // Passing false takes over the detached pointer without making a new handle. The swap then
        // hands it back to a, so the bytes must be unchanged.
        netbuf adopted(a.buf.detach_ptr(), false);
        a.buf.swap(adopted);
        return "detach and adopt";
      }
      case 28: {
        // Passing true makes a second handle on b's chunks, and a's old contents go away with the
        // local buffer after the swap.
        netbuf shared(b.buf.get_ptr(), true);
        a.buf.swap(shared);
        a.oracle = std::string(b.oracle);
        return "share a pointer";
      }
      default: {
        // A copied iterator goes on from where the original stood.
        netbuf::iterator it(a.buf);
        std::string first;
        if (it.valid()) {
          const char* p;
          int len;
          it.get(p, len);
          first.assign(p, positive(len));
          it.next();
        }
        // Copied after one step, so the copy has to carry the position too; one that restarted
        // would repeat the first piece.
        netbuf::iterator copy(it);
        for (; copy.valid(); copy.next()) {
          const char* p;
          int len;
          copy.get(p, len);
          first.append(p, positive(len));
        }
        expect(first == a.oracle, "a copied iterator lost pieces");
        return "iterator copy";
      }
    }
  }

  // Keeps the buffers small enough to compare after every step.
  void trim(modelled& m) {
    // Halves the buffer once, so a very large one may stay above the cap until it is picked again.
    // The next step's comparison checks this erase as well.
    if (m.oracle.size() <= size_cap) return;
    const int n = static_cast<int>(m.oracle.size() / 2);
    m.buf.erase_front(n);
    m.oracle.erase(0, positive(n));
  }
};

TEST_P(netbuf_model, MatchesAStringAfterEveryStep) {
  // The counter is global and the test runs once per seed, so each run starts it afresh.
  raw_outstanding = 0;
  constexpr int steps = 20000;
  for (int i = 0; i < steps; ++i) {
    modelled& a = any();
    modelled& b = any();
    const char* op = step(a, b);
    ASSERT_EQ(problem, "") << "step " << i << ", " << op;
    // Compares the whole pool, not just a and b, because a stray write shows up in a buffer that
    // shares the chunk.
    for (int k = 0; k < pool_size; ++k) ASSERT_TRUE(matches(k)) << "after step " << i << ", " << op;
    trim(a);
  }
  // Dropping the last views must run each outstanding release; a count below zero would mean that
  // some memory was released twice.
  for (modelled& m : pool) m.buf.clear();
  EXPECT_EQ(raw_outstanding, 0) << "caller memory released too often or not at all";
}

INSTANTIATE_TEST_SUITE_P(Seeds, netbuf_model, testing::Values(1u, 2u, 3u));

}  // namespace
