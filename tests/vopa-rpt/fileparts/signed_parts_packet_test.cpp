/*
 * Checks the packet form of construct_signed_parts in both directions against a message put
 * together from the simple packet types. relay_message supplies the expected bytes; one test pops
 * them from a netbuf, one pushes a record and compares the two strings, and the last feeds in
 * damaged messages, which have to throw vopa::exception. Because the expected bytes do not come
 * from the record's own push, a mistake made alike in its push and pop still shows.
 */
#include "fileparts/signed_parts_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"

namespace {

using vopa::construct_signed_parts;
using vopa::netbuf;
using vopa::vopa_packet;

// Sixteen bytes, the length of a raw MD5. The value need not match any content, since these tests
// only read and write it.
const std::string md5(16, '\x5a');

// The message as the relay writes it: the chunks from the last to the
// first, each as no_cache, a byte string of its own, the MD5 or the bytes
// and the flag for sent bytes; then the count, the signature and one more
// byte string. The two byte strings carry whatever the sender puts there.
std::string relay_message(const std::string& chunk_extra, const std::string& trailer) {
  std::string m;
  // chunk 2: from the cache, no_cache
  vopa_packet<bool>::push(m, true);
  vopa_packet<std::string>::push(m, chunk_extra);
  vopa_packet<std::string>::push(m, md5);
  vopa_packet<bool>::push(m, false);
  // chunk 1: sent bytes
  vopa_packet<bool>::push(m, false);
  vopa_packet<std::string>::push(m, chunk_extra);
  // The explicit length keeps the zero byte and the "c" after it; from the bare literal the string
  // would end at "ab".
  vopa_packet<std::string>::push(m, std::string("ab\0c", 4));
  vopa_packet<bool>::push(m, true);
  // Has to match the two chunk groups pushed above. The group pushed last comes back as chunks[0].
  vopa_packet<unsigned int>::push(m, 2u);
  vopa_packet<std::string>::push(m, "signature bytes");
  vopa_packet<std::string>::push(m, trailer);
  return m;
}

TEST(SignedPartsPacket, ReadsTheRelaysMessageAndSkipsItsExtraStrings) {
  // Each message is a copy of its own because pop uses it up. Both must give the same record,
  // whatever the extra strings hold.
  for (netbuf message : {netbuf::from_string(relay_message("", "")),
                         netbuf::from_string(relay_message("per chunk", "whole message"))}) {
    construct_signed_parts parts;
    vopa_packet<construct_signed_parts>::pop(message, parts);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(parts.signature, "signature bytes");
    ASSERT_EQ(parts.chunks.size(), 2u);
    EXPECT_EQ(parts.chunks[0].md5, "");
    EXPECT_EQ(parts.chunks[0].data.to_string(), std::string("ab\0c", 4));
    EXPECT_FALSE(parts.chunks[0].no_cache);
    EXPECT_EQ(parts.chunks[1].md5, md5);
    EXPECT_TRUE(parts.chunks[1].data.empty());
    EXPECT_TRUE(parts.chunks[1].no_cache);
  }
}

TEST(SignedPartsPacket, WritesWhatTheRelayWrites) {
  construct_signed_parts parts;
  parts.chunks.resize(2);
  parts.chunks[0].data = netbuf::from_string(std::string("ab\0c", 4));
  parts.chunks[1].md5 = md5;
  parts.chunks[1].no_cache = true;
  parts.signature = "signature bytes";

  std::string written;
  vopa_packet<construct_signed_parts>::push(written, parts);
  // The record has no field for the extra strings, so only the message with empty ones can match.
  EXPECT_EQ(written, relay_message("", ""));
}

TEST(SignedPartsPacket, MalformedMessagesThrow) {
  const std::string good = relay_message("x", "y");
  // One cached chunk, complete except that its MD5 is 15 bytes long, so nothing else can cause the
  // refusal.
  std::string wrong_md5;
  vopa_packet<bool>::push(wrong_md5, false);
  vopa_packet<std::string>::push(wrong_md5, "");
  vopa_packet<std::string>::push(wrong_md5, std::string(15, 'm'));
  vopa_packet<bool>::push(wrong_md5, false);
  vopa_packet<unsigned int>::push(wrong_md5, 1u);
  vopa_packet<std::string>::push(wrong_md5, "s");
  vopa_packet<std::string>::push(wrong_md5, "");

  // Announces 2^40 chunks with none in front of the count, a number that does not fit in 32 bits
  // either.
  std::string huge_count;
  vopa_packet<unsigned long long>::push(huge_count, 1ull << 40);
  vopa_packet<std::string>::push(huge_count, "s");
  vopa_packet<std::string>::push(huge_count, "");

  std::string bad_flag;
  vopa_packet<bool>::push(bad_flag, false);
  vopa_packet<std::string>::push(bad_flag, "");
  vopa_packet<std::string>::push(bad_flag, md5);
  // A raw byte in the place where a pushed bool would stand.
  bad_flag.push_back('X');
  vopa_packet<unsigned int>::push(bad_flag, 1u);
  vopa_packet<std::string>::push(bad_flag, "s");
  vopa_packet<std::string>::push(bad_flag, "");

  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"empty", ""},
      {"first byte missing", good.substr(1)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"cached chunk with a 15-byte MD5", wrong_md5},
      {"count beyond the bytes left", huge_count},
      {"flag that is neither T nor F", bad_flag},
  };
  for (const auto& c : cases) {
    netbuf message = netbuf::from_string(c.message);
    construct_signed_parts parts;
    EXPECT_THROW(vopa_packet<construct_signed_parts>::pop(message, parts), vopa::exception)
        << c.what;
  }
}

}  // namespace
