/*
 * Runs signed downloads through save against a real cache folder and checks three things each
 * time: the result code, the bytes handed out and what happened to the cache. Downloads are
 * described as pieces, which the support code turns into chunks signed over the whole joined file.
 * Most tests fill the cache with a first download, age its entries, take a snapshot of names and
 * times, and compare it after a second download. The last tests cover the key lookup in the
 * settings, the log lines, the list of cached MD5s and the query parameter.
 */
#include "fileparts/construct_signed_parts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "netbuf/netbuf.h"
#include "conn/connection_def.h"
#include "crypto/digest.h"
#include "fileparts/signed_parts_packet.h"
#include "fileparts_support.h"
#include "settings/config_store.h"
#include "settings/settings_support.h"
#include "support/test_files.h"
#include "text/hex.h"
#include "tls/log_capture.h"

namespace {

using fileparts_test::age;
using fileparts_test::entries_of;
using fileparts_test::file_of;
using fileparts_test::grid_keys;
using fileparts_test::mtime_of;
using fileparts_test::piece;
using fileparts_test::signed_parts;
using vopa::construct_signed_parts;
using vopa::netbuf;

using names = std::set<std::string>;

const std::string chunk_a = "first chunk of the program\n";
const std::string chunk_b(3000, '\x90');
// The literal is split because E is a hex digit and would be read as part of the \x7f escape. The
// length 7 keeps the two NUL bytes inside.
const std::string chunk_c("\x7f" "ELF\0\0\x01", 7);

// Uses the library's own MD5, so it can't reveal an error in that; the first test compares against
// names computed by openssl instead.
std::string cache_name(const std::string& bytes) {
  return "file_cache_v2_" + riro::hexcode(vopa::get_md5(bytes));
}

// A cache folder inside a temporary folder; the cache folder itself does
// not exist until a download saves a chunk.
class SignedPartsTest : public ::testing::Test {
 protected:
  // Makes the key pairs before the first test runs; later calls of get return the same object, so
  // signer and checker agree on the keys throughout the program.
  static void SetUpTestSuite() { grid_keys::get(); }

  // Takes the parts by value, so a test can pass the same download again or read its fields
  // afterwards.
  int save(construct_signed_parts parts, netbuf& out, const std::string& key) {
    return parts.save(cache, reinterpret_cast<const unsigned char*>(key.data()),
                      static_cast<int>(key.size()), out);
  }
  int save(construct_signed_parts parts, netbuf& out) {
    return save(std::move(parts), out, grid_keys::get().grid);
  }

  // Puts chunks into the cache as an earlier download left them.
  void cache_chunks(const std::vector<std::string>& chunks) {
    std::vector<piece> pieces;
    for (const std::string& bytes : chunks) pieces.push_back({bytes});
    netbuf out;
    // Sent pieces without no_cache are saved, which is what fills the cache. A failed ASSERT
    // leaves only this helper, and the calling test carries on.
    ASSERT_EQ(save(signed_parts(pieces), out), construct_signed_parts::done);
  }

  std::string in_cache(const std::string& name) const { return cache + "/" + name; }

  // The cache's entries with their modification times.
  std::map<std::string, long long> cache_state() const {
    // Comparing two of these maps reveals an entry created, removed or touched in between,
    // provided the entries were aged first; otherwise a touch could fall on the same time as the
    // save.
    std::map<std::string, long long> state;
    for (const std::string& name : entries_of(cache)) state[name] = mtime_of(in_cache(name));
    return state;
  }
  void age_cache() {
    for (const std::string& name : entries_of(cache)) age(in_cache(name));
  }

  // Must stay declared before cache, whose initializer calls root.file; members are initialized in
  // declaration order.
  qor_test::temp_folder root;
  const std::string cache = root.file("cache");
};

TEST_F(SignedPartsTest, SentChunksRebuildTheFileAndFillTheCache) {
  const std::vector<piece> pieces = {{chunk_a}, {chunk_b}, {""}, {chunk_c}};
  // Through the packet form, as the download arrives.
  netbuf message;
  // The round trip also carries the empty piece, which has neither an MD5 nor data and still has
  // to count as a sent chunk of zero bytes.
  vopa::vopa_packet<construct_signed_parts>::push(message, signed_parts(pieces));
  construct_signed_parts received;
  vopa::vopa_packet<construct_signed_parts>::pop(message, received);

  netbuf out;
  EXPECT_EQ(save(received, out), construct_signed_parts::done);
  EXPECT_EQ(out.to_string(), file_of(pieces));

  const names expected = {fileparts_test::cache_name_by_openssl(chunk_a),
                          fileparts_test::cache_name_by_openssl(chunk_b),
                          fileparts_test::cache_name_by_openssl(""),
                          fileparts_test::cache_name_by_openssl(chunk_c)};
  EXPECT_EQ(entries_of(cache), expected) << "one file per chunk, no temporary file left";
  for (const piece& p : pieces)
    EXPECT_EQ(qor_test::read_file(in_cache(cache_name(p.bytes))), p.bytes);
}

TEST_F(SignedPartsTest, ChunksByMd5ComeFromTheCacheWhichIsTouched) {
  cache_chunks({chunk_a, chunk_b});
  age_cache();
  const auto before = cache_state();

  // The cached chunks are asked for in another order than they were saved, and chunk_b twice, so
  // each one must be found by its MD5 and not by its position.
  const std::vector<piece> pieces = {{chunk_b, true}, {chunk_c}, {chunk_a, true}, {chunk_b, true}};
  netbuf out;
  EXPECT_EQ(save(signed_parts(pieces), out), construct_signed_parts::done);
  EXPECT_EQ(out.to_string(), chunk_b + chunk_c + chunk_a + chunk_b);

  const auto after = cache_state();
  // Three entries: chunk_a and chunk_b from before, plus chunk_c. The second use of chunk_b adds
  // nothing.
  EXPECT_EQ(after.size(), 3u) << "the sent chunk joins the cache";
  for (const auto& [name, mtime] : before) EXPECT_GT(after.at(name), mtime) << name << " touched";
  EXPECT_EQ(qor_test::read_file(in_cache(cache_name(chunk_c))), chunk_c);
}

TEST_F(SignedPartsTest, NoCacheChunksDoNotStay) {
  cache_chunks({chunk_a, chunk_b});
  // One piece for each way through: chunk_a is cached but may not stay, chunk_b is cached and
  // stays, chunk_c is sent but may not be saved. The file must still contain all three.
  const std::vector<piece> pieces = {
      {chunk_a, true, true}, {chunk_b, true}, {chunk_c, false, true}};
  netbuf out;
  EXPECT_EQ(save(signed_parts(pieces), out), construct_signed_parts::done);
  EXPECT_EQ(out.to_string(), file_of(pieces));
  EXPECT_EQ(entries_of(cache), names{cache_name(chunk_b)})
      << "the cached no_cache chunk is removed, the sent one never saved";
}

TEST_F(SignedPartsTest, CorruptCachedChunkGivesOneAndIsDropped) {
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"one byte changed", "first chunk of the progrAm\n"},
      {"truncated", chunk_a.substr(0, 10)},
      {"empty", ""},
      {"longer", chunk_a + "x"},
  };
  for (const auto& c : cases) {
    // Saves chunk_a afresh in each round, since the round before ended with its file dropped.
    cache_chunks({chunk_a, chunk_b});
    // The file keeps its name while its content changes, so the MD5 in the name no longer matches
    // the bytes.
    qor_test::write_file(in_cache(cache_name(chunk_a)), c.content);
    // Has to come after the write above, which sets a new modification time.
    age_cache();
    auto state = cache_state();

    // The corrupt chunk comes last, after a good cached one and a sent one. The snapshot
    // comparison below thus also proves that chunk_b was not touched and chunk_c not saved before
    // the error was found.
    const std::vector<piece> pieces = {{chunk_b, true}, {chunk_c}, {chunk_a, true}};
    netbuf out;
    EXPECT_EQ(save(signed_parts(pieces), out), construct_signed_parts::corrupt_cache) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    state.erase(cache_name(chunk_a));
    EXPECT_EQ(cache_state(), state)
        << c.what << ": only the corrupt file goes, so it is not announced again";
    std::set<std::string> announced;
    construct_signed_parts::get_my_md5(cache, announced);
    EXPECT_EQ(announced, std::set<std::string>{vopa::get_md5(chunk_b)}) << c.what;
  }
}

TEST_F(SignedPartsTest, BadSignatureGivesTwoAndLeavesTheCacheAlone) {
  cache_chunks({chunk_a, chunk_b});
  age_cache();
  const auto state = cache_state();
  // With a good signature this download would remove chunk_a, touch chunk_b and save chunk_c. An
  // unchanged snapshot therefore shows that none of these steps runs before the signature has been
  // checked.
  const std::vector<piece> pieces = {{chunk_a, true, true}, {chunk_b, true}, {chunk_c}};
  const std::string file = file_of(pieces);

  auto with_signature = [&](const std::string& signature) {
    construct_signed_parts parts = signed_parts(pieces);
    parts.signature = signature;
    return parts;
  };
  // The chunk is replaced after signing, so the signature still belongs to the original bytes.
  construct_signed_parts tampered = signed_parts(pieces);
  tampered.chunks[2].data = netbuf::from_string("\x7f" "ELF\0\0\x02");
  // Signed with the right key over the right file; the two length cases below differ from a valid
  // signature by just one byte, at the front or at the end.
  const std::string good = grid_keys::get().sign(file);

  const struct {
    const char* what;
    construct_signed_parts parts;
    std::string key;
  } cases[] = {
      {"tampered chunk", tampered, grid_keys::get().grid},
      {"signed by a stranger", signed_parts(pieces, "stranger"), grid_keys::get().grid},
      {"checked with the stranger's key", signed_parts(pieces), grid_keys::get().stranger},
      {"DigestInfo signature", with_signature(grid_keys::get().sign_digest_info(file)),
       grid_keys::get().grid},
      {"signature one byte short", with_signature(good.substr(1)), grid_keys::get().grid},
      {"signature one byte long", with_signature(good + '\0'), grid_keys::get().grid},
      {"no signature", with_signature(""), grid_keys::get().grid},
      {"no key", signed_parts(pieces), ""},
      {"key cut short", signed_parts(pieces), grid_keys::get().grid.substr(0, 100)},
  };
  for (const auto& c : cases) {
    netbuf out;
    EXPECT_EQ(save(c.parts, out, c.key), construct_signed_parts::bad_signature) << c.what;
    EXPECT_TRUE(out.empty()) << c.what << ": an unverified file is not handed out";
    EXPECT_EQ(cache_state(), state) << c.what << ": nothing created, touched or removed";
  }
}

TEST_F(SignedPartsTest, FailuresGiveThree) {
  cache_chunks({chunk_a});
  age_cache();
  const auto state = cache_state();

  // The MD5 is cut to 15 bytes after signing, so the signature still fits the file and only the
  // MD5's length is at fault.
  construct_signed_parts short_md5 = signed_parts({{chunk_a, true}});
  short_md5.chunks[0].md5.pop_back();
  // The signatures here are correct, even the one over an empty file for the download without
  // chunks, so the result must be failed and not bad_signature. In the second case chunk_a is
  // present, yet it must not be touched, because chunk_b is missing.
  const struct {
    const char* what;
    construct_signed_parts parts;
  } cases[] = {
      {"no chunks", construct_signed_parts{{}, grid_keys::get().sign("")}},
      {"cached chunk missing", signed_parts({{chunk_a, true}, {chunk_b, true}})},
      {"MD5 of 15 bytes", short_md5},
  };
  for (const auto& c : cases) {
    // Starts with old content to show that a failing save empties the buffer rather than leaving
    // it as it was.
    netbuf out = netbuf::from_string("stale");
    EXPECT_EQ(save(c.parts, out), construct_signed_parts::failed) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_EQ(cache_state(), state) << c.what;
  }

  netbuf out;
  // Calls save directly, because the fixture's helpers always pass the fixture's cache folder.
  EXPECT_EQ(signed_parts({{chunk_a}}).save("", reinterpret_cast<const unsigned char*>(
                                                   grid_keys::get().grid.data()),
                                           static_cast<int>(grid_keys::get().grid.size()), out),
            construct_signed_parts::failed)
      << "no cache folder";
}

TEST_F(SignedPartsTest, FailedMoveGivesThreeAndLeavesNoTemporaryFile) {
  // A folder with something in it where chunk_b's cache file belongs: the
  // rename over it fails.
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  // No download has run yet in this test, so the cache folder had to be made by hand before this
  // one could be put inside it.
  ASSERT_EQ(::mkdir(in_cache(cache_name(chunk_b)).c_str(), 0700), 0);
  qor_test::write_file(in_cache(cache_name(chunk_b)) + "/x", "");

  netbuf out;
  EXPECT_EQ(save(signed_parts({{chunk_a}, {chunk_b}, {chunk_c}}), out),
            construct_signed_parts::failed);
  EXPECT_TRUE(out.empty());
  // The entry under chunk_b's name is the blocking folder itself, not a saved chunk. Chunks are
  // moved in order, so chunk_a is in place by the time chunk_b fails, and chunk_c is never
  // reached.
  EXPECT_EQ(entries_of(cache), (names{cache_name(chunk_a), cache_name(chunk_b)}))
      << "the chunk saved before the failure stays; no temporary file, nothing after it";
  EXPECT_EQ(qor_test::read_file(in_cache(cache_name(chunk_a))), chunk_a);
}

TEST_F(SignedPartsTest, KeyComesFromTheGridSetting) {
  // Comes before the first setting is written, so that the keys go into temporary configuration
  // folders.
  settings_test::temp_config_dirs dirs;
  riro::set_config_string_ex(riro::CurrentUser, "Grid\\main grid\\key_ss", grid_keys::get().grid,
                             riro::Persistent);
  riro::set_config_string_ex(riro::CurrentUser, "Grid\\other grid\\key_ss",
                             grid_keys::get().stranger, riro::Persistent);
  vopa::connection_def definition(riro::CurrentUser);
  const std::vector<piece> pieces = {{chunk_a}, {chunk_c}};

  // The grid name picks the setting: "main grid" leads to Grid\main grid\key_ss, which holds the
  // key that signed these parts.
  definition.grid_conf = "main grid";
  netbuf out;
  EXPECT_EQ(signed_parts(pieces).save(cache, &definition, out), construct_signed_parts::done);
  EXPECT_EQ(out.to_string(), file_of(pieces));

  // A grid name without a stored key ends like a wrong key, with bad_signature, whereas an empty
  // name or a null definition is reported as failed. The buffer still holds the file from the
  // successful save, so the first case also shows that it gets emptied.
  const struct {
    const char* what;
    std::string grid_conf;
    int result;
  } cases[] = {
      {"another grid's key", "other grid", construct_signed_parts::bad_signature},
      {"a grid without a key", "unknown grid", construct_signed_parts::bad_signature},
      {"a definition without a grid name", "", construct_signed_parts::failed},
  };
  for (const auto& c : cases) {
    definition.grid_conf = c.grid_conf;
    EXPECT_EQ(signed_parts(pieces).save(cache, &definition, out), c.result) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  EXPECT_EQ(signed_parts(pieces).save(cache, nullptr, out), construct_signed_parts::failed);
}

TEST_F(SignedPartsTest, LogsEachStepUnderFilePartCache) {
  cache_chunks({chunk_a});
  const std::string cached = in_cache(cache_name(chunk_a));
  const std::string saved = in_cache(cache_name(chunk_c));
  construct_signed_parts parts = signed_parts({{chunk_a, true}, {chunk_c}});
  std::string digest;
  {
    // Computed over the joined bytes of both chunks, cached and sent alike, since that is what the
    // signature covers.
    riro::sha512 sha;
    const std::string file = chunk_a + chunk_c;
    sha.update(file.data(), file.size());
    digest = sha.finish();
  }
  // The temporary name is made of the process id and the calling thread's id. It can be predicted
  // here because save runs in this same thread.
  const std::string temporary =
      cache + "/tmp_" + std::to_string(::getpid()) + "_" +
      vopa::stringify(reinterpret_cast<const void*>(::pthread_self()));

  log_capture log;
  netbuf out;
  ASSERT_EQ(save(parts, out), construct_signed_parts::done);
  const std::vector<std::string> lines = log.matching("File part cache: ");
  // The order of the lines is the order of the work: look at each chunk, hash and check the whole
  // file, then write and move the new chunk, and touch the cached one last. The sizes are 27 and 7
  // bytes, so the total logged is 34.
  const std::vector<std::string> expected = {
      "chunks: 2",
      "using cached chunk " + cached + " MD5=[" + riro::hexcode(vopa::get_md5(chunk_a)) + "]",
      "chunk " + std::to_string(chunk_a.size()) + " bytes MD5=[" +
          riro::hexcode(vopa::get_md5(chunk_a)) + "]",
      "using chunk 7 bytes",
      "marking chunk to be saved into " + saved,
      "bytes=" + std::to_string(chunk_a.size() + 7) + " sha512=[" + riro::hexcode(digest) + "]",
      "signature=[" + riro::hexcode(parts.signature) + "] pubkey=[" +
          riro::hexcode(grid_keys::get().grid) + "]",
      "saving temporary file " + temporary + "...",
      "... and moving into " + saved,
      "touching file " + cached,
      "returning ok",
  };
  // Stops the test on a differing count, since the loop below would otherwise index past the end
  // of lines.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], "File part cache: " + expected[i]);

  // Drops the lines of the first save, so that the match below sees only those of the second.
  log_capture::clear();
  EXPECT_EQ(save(construct_signed_parts{}, out), construct_signed_parts::failed);
  EXPECT_EQ(log.matching("File part cache: "),
            (std::vector<std::string>{"File part cache: error, no chunks"}));
}

// The chunks are recognised by name alone: each file holds just "x", which fits neither MD5, and
// both are still collected. A corrupt chunk is thus announced until a save finds it out and drops
// it.
TEST(GetMyMd5, CollectsExactlyTheCachedChunks) {
  qor_test::temp_folder cache;
  const std::string md5_a = vopa::get_md5(chunk_a);
  const std::string md5_b = vopa::get_md5(chunk_b);
  for (const std::string& name :
       {cache_name(chunk_a), cache_name(chunk_b), std::string("file_cache_v2_abc"),
        std::string("file_cache_v2_zz") + std::string(30, '0'),
        "file_cache_v2_" + riro::hexcode(md5_a).substr(2), std::string("file_cache_v2_"),
        std::string("tmp_12_0x7f00"), std::string("notes.txt")}) {
    qor_test::write_file(cache.file(name), "x");
  }
  // Begins with an entry of its own to show that the MD5s are added to the set without clearing
  // it.
  std::set<std::string> md5s = {"already there"};
  construct_signed_parts::get_my_md5(cache.path(), md5s);
  EXPECT_EQ(md5s, (std::set<std::string>{"already there", md5_a, md5_b}));

  std::set<std::string> none;
  // A folder that doesn't exist counts as an empty cache and is no error, as is the case before
  // the first download.
  construct_signed_parts::get_my_md5(cache.file("missing"), none);
  EXPECT_TRUE(none.empty());
}

TEST(SetSignedFormatQuery, AsksForForm2) {
  // The query already holds another value for the format, which must be replaced, while my_md5 has
  // to stay as it is.
  std::map<std::string, std::string> query = {{"my_md5", ""}, {"use_signed_format", "1"}};
  construct_signed_parts::set_signed_format_query(query);
  EXPECT_EQ(query,
            (std::map<std::string, std::string>{{"my_md5", ""}, {"use_signed_format", "2"}}));
}

}  // namespace
