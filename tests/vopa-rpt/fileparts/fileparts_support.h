#pragma once

// The signing side of signed file parts, played by openssl: the relay
// grid's key pair and raw signatures over whole files; and a look at the
// chunk cache folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "crypto/digest.h"
#include "fileparts/construct_signed_parts.h"
#include "files/file_listing.h"
#include "signed/signed_support.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "text/base64.h"

namespace fileparts_test {

// Key pairs made by openssl once per test program: the grid's and a
// stranger's.
struct grid_keys {
  signed_test::signer openssl_signer;
  std::string grid = openssl_signer.make_key("grid", 2048);
  std::string stranger = openssl_signer.make_key("stranger", 2048);

  static grid_keys& get() {
    static grid_keys keys;
    return keys;
  }

  // The raw signature of the format: PKCS#1 v1.5 over the bare SHA-512 of
  // the file, by openssl.
  std::string sign(const std::string& file, const std::string& key_name = "grid") {
    return raw(openssl_signer.sign(key_name, file));
  }
  // openssl's usual signature, with the digest wrapped in a DigestInfo.
  std::string sign_digest_info(const std::string& file) {
    return raw(openssl_signer.sign_digest_info("grid", file));
  }

 private:
  static std::string raw(std::string base64) {
    riro::decode_base64(base64, riro::base64_encoding);
    return base64;
  }
};

// One chunk of a download as a test describes it: its bytes, whether the
// sender gives only its MD5 (the receiver has it cached), and no_cache.
struct piece {
  std::string bytes;
  bool by_md5 = false;
  bool no_cache = false;
};

inline std::string file_of(const std::vector<piece>& pieces) {
  std::string file;
  for (const piece& p : pieces) file += p.bytes;
  return file;
}

// The download as the relay sends it, signed over the whole file.
inline vopa::construct_signed_parts signed_parts(const std::vector<piece>& pieces,
                                                 const std::string& key_name = "grid") {
  vopa::construct_signed_parts parts;
  for (const piece& p : pieces) {
    vopa::construct_signed_parts::chunk chunk;
    if (p.by_md5) {
      chunk.md5 = vopa::get_md5(p.bytes);
    } else {
      chunk.data = vopa::netbuf::from_string(p.bytes);
    }
    chunk.no_cache = p.no_cache;
    parts.chunks.push_back(chunk);
  }
  parts.signature = grid_keys::get().sign(file_of(pieces), key_name);
  return parts;
}

// The name a chunk has in the cache, with the MD5 computed by openssl.
inline std::string cache_name_by_openssl(const std::string& bytes) {
  const std::string path = grid_keys::get().openssl_signer.path("chunk.bin");
  qor_test::write_file(path, bytes);
  const qor_test::program_result result = qor_test::run_program(
      {"/usr/bin/openssl", "dgst", "-md5", "-r", path}, std::chrono::seconds(30));
  EXPECT_TRUE(result.finished && result.exit_code == 0) << result.errors;
  return "file_cache_v2_" + result.output.substr(0, 32);
}

// The names in a folder.
inline std::set<std::string> entries_of(const std::string& folder) {
  std::set<std::string> names;
  vopa::read_dir entries(folder);
  for (std::string name = entries.next(); !name.empty(); name = entries.next()) names.insert(name);
  return names;
}

// The modification time in nanoseconds; -1 when there is no such entry.
inline long long mtime_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Sets the modification time of path (not following a link) far back.
inline void age(const std::string& path) {
  const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace fileparts_test
