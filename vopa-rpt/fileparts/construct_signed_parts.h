#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

class connection_def;

// A program download in signed parts: the file cut into chunks, each sent
// either as its bytes or, when the receiver holds it in its chunk cache
// (fileparts/chunk_cache.h), as its MD5 only, and one RSA signature over the
// SHA-512 of the whole file. The packet form is in
// fileparts/signed_parts_packet.h.
//
// The receiver announces the form with set_signed_format_query and its
// cached chunks with get_my_md5, reads the answer into this record and
// calls save, which rebuilds the file, checks the signature and only then
// updates the cache.
struct construct_signed_parts {
  struct chunk {
    std::string md5;  // the chunk's 16-byte MD5 when it is to come from the cache, else empty
    netbuf data;      // the chunk's bytes when they are sent, else empty
    bool no_cache = false;  // the chunk must not stay in the cache
  };

  // The results of save.
  enum result {
    done = 0,           // out holds the verified file
    corrupt_cache = 1,  // a cached chunk does not match its MD5
    bad_signature = 2,  // the signature does not verify; the cache is unchanged
    failed = 3,         // no chunks, or reading or writing a file failed
  };

  // Rebuilds the file into out from the chunks, those given by MD5 read
  // from cache_folder; checks the signature against the RSA key blob (see
  // crypto/rsa_verify.h); then saves the sent chunks into the cache and
  // touches or (for no_cache) removes the cached chunks used. out is emptied
  // for every result but done. Never throws. A cached chunk found corrupt
  // is removed, so that it is not announced again.
  int save(std::string cache_folder, const unsigned char* key, int key_length, netbuf& out);
  // The same with the key blob in the grid setting "key_ss" of definition.
  int save(std::string cache_folder, connection_def* definition, netbuf& out);

  // Adds the MD5 of every chunk cached in the folder to md5s. Entries that
  // are not cached chunks are passed over; a folder that cannot be read
  // adds nothing.
  static void get_my_md5(std::string cache_folder, std::set<std::string>& md5s);

  // Marks a download query as one that takes this form.
  static void set_signed_format_query(std::map<std::string, std::string>& query);

  std::vector<chunk> chunks;
  std::string signature;  // the raw RSA signature
};

}  // namespace vopa
