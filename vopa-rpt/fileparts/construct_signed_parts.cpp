/*
 * Joins sent and cached chunks in their listed order, verifies an RSA signature over the SHA-512
 * of the result, and brings the chunk cache up to date. Writes, touches and removals are only
 * collected while joining and are carried out after the signature holds; the one earlier change is
 * the removal of a corrupt cached file. The save methods turn exceptions into a result code and
 * hand out bytes only on success. Another method collects the MD5s of the chunks the cache holds,
 * judged by file name.
 */
#include "fileparts/construct_signed_parts.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/fmt_dbg.h"
#include "conn/connection_def.h"
#include "crypto/digest.h"
#include "crypto/rsa_verify.h"
#include "files/file_listing.h"
#include "files/file_operations.h"
#include "files/whole_file.h"
#include "fileparts/chunk_cache.h"
#include "fileparts/temporary_chunk_file.h"
#include "text/hex.h"

namespace vopa {

namespace {

constexpr char log_area[] = "File part cache";

// A sent chunk that goes into the cache once the signature checks out.
struct chunk_to_save {
  std::string path;
  netbuf bytes;
};

// A cached chunk that was used: touched, or removed for no_cache, once the
// signature checks out.
struct cached_chunk_used {
  std::string path;
  bool remove;
};

// A null pointer or a length of zero or less gives an empty string, so a negative length is never
// cast to a huge size.
std::string bytes_of(const unsigned char* data, int length) {
  if (!data || length <= 0) return "";
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// A file whose content does not match its name would be announced again
// with every request, and every answer would fail on it in the same way.
void discard_corrupt(const std::string& path, fmt_dbg& log) {
  log.fmt_verbose("removing file %1%", path);
  try {
    delete_file(path);
  } catch (const exception&) {
    // Gone already, or beyond this process's reach: the result stays the same.
  }
}

// The steps of save that may throw; save turns any exception into "failed".
int rebuild(const construct_signed_parts& parts, const chunk_cache& cache,
            const std::string& key, netbuf& out, fmt_dbg& log) {
  if (parts.chunks.empty()) {
    log.fmt_verbose("error, no chunks");
    return construct_signed_parts::failed;
  }
  log.fmt_verbose("chunks: %1%", parts.chunks.size());

  std::vector<chunk_to_save> to_save;
  std::vector<cached_chunk_used> used;
  for (const construct_signed_parts::chunk& chunk : parts.chunks) {
    // A non-empty MD5 selects the cached file and leaves chunk.data unread; an empty one means the
    // bytes came with the chunk.
    if (!chunk.md5.empty()) {
      const std::string path = cache.path_of(chunk.md5);
      log.fmt_verbose("using cached chunk %1% MD5=[%2%]", path, riro::hexcode(chunk.md5));
      netbuf bytes;
      get_file(bytes, path);
      // The name alone proves nothing about the content, so the file is hashed again before its
      // bytes are used.
      const std::string md5 = get_md5(bytes);
      log.fmt_verbose("chunk %1% bytes MD5=[%2%]", bytes.size(), riro::hexcode(md5));
      if (md5 != chunk.md5) {
        log.fmt_verbose("error, corrupt cache");
        discard_corrupt(path, log);
        // Leaving here drops both lists, so the other cached files stay as they were.
        return construct_signed_parts::corrupt_cache;
      }
      out.append(bytes);
      if (chunk.no_cache) log.fmt_verbose("'no_cache': marking cached chunk for removal");
      // Only noted here: with a bad signature even a no_cache file stays in the cache.
      used.push_back({path, chunk.no_cache});
    } else {
      log.fmt_verbose("using chunk %1% bytes", chunk.data.size());
      out.append(chunk.data);
      // A sent chunk marked no_cache goes into the output but is never written to the cache.
      if (!chunk.no_cache) {
        const std::string path = cache.path_of(get_md5(chunk.data));
        to_save.push_back({path, chunk.data});
        log.fmt_verbose("marking chunk to be saved into %1%", path);
      }
    }
  }

  // One hash over the joined bytes also fixes the order: two swapped chunks would each match their
  // MD5 and still give another digest.
  riro::sha512 sha;
  sha.update(out);
  const std::string digest = sha.finish();
  log.fmt_verbose("bytes=%1% sha512=[%2%]", out.size(), riro::hexcode(digest));
  log.fmt_verbose("signature=[%1%] pubkey=[%2%]", riro::hexcode(parts.signature),
                  riro::hexcode(key));
  const bool verified =
      parts.signature.size() <= INT_MAX &&
      verify_rsa(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(parts.signature.data()),
                 static_cast<int>(parts.signature.size()),
                 reinterpret_cast<const unsigned char*>(digest.data()),
                 static_cast<int>(digest.size()));
  if (!verified) {
    log.fmt_verbose("signature error");
    return construct_signed_parts::bad_signature;
  }

  // Nobody else makes the folder; its parent is the caller's.
  if (!to_save.empty()) create_directory(cache.folder());
  // Each chunk is written under a temporary name first and gets its final name only after the
  // write has returned, so a write that throws leaves no partial file under an MD5 name. An
  // exception from here on still makes save report failed, although the signature held; chunks
  // already moved stay in the cache.
  for (const chunk_to_save& chunk : to_save) {
    temporary_chunk_file file(cache.folder());
    log.fmt_verbose("saving temporary file %1%...", file.path());
    file.write(chunk.bytes);
    file.move_to(chunk.path);
    log.fmt_verbose("... and moving into %1%", chunk.path);
  }
  for (const cached_chunk_used& chunk : used) {
    if (chunk.remove) {
      log.fmt_verbose("removing file %1%", chunk.path);
      delete_file(chunk.path);
    } else {
      log.fmt_verbose("touching file %1%", chunk.path);
      chunk_cache::touch(chunk.path);
    }
  }
  log.fmt_verbose("returning ok");
  return construct_signed_parts::done;
}

}  // namespace

int construct_signed_parts::save(std::string cache_folder, const unsigned char* key,
                                 int key_length, netbuf& out) {
  fmt_dbg log(log_area);
  out.clear();
  // The starting value is what remains when rebuild throws before returning a result.
  int result = failed;
  try {
    result = rebuild(*this, chunk_cache(std::move(cache_folder)), bytes_of(key, key_length), out,
                     log);
  } catch (const std::exception&) {
    log.fmt_verbose("returning error");
  }
  // Only a verified file may be used.
  if (result != done) out.clear();
  return result;
}

// Takes the key from the grid setting "key_ss" and passes it to the other overload. A null
// definition is thrown as an exception so that it shares the failure path of a failing lookup,
// which also empties out.
int construct_signed_parts::save(std::string cache_folder, connection_def* definition,
                                 netbuf& out) {
  std::string key;
  try {
    if (!definition) throw exception::function("construct_signed_parts::save");
    key = definition->get_grid_setting("key_ss");
  } catch (const std::exception&) {
    out.clear();
    fmt_dbg(log_area).fmt_verbose("returning error");
    return failed;
  }
  // The limit is applied before the cast: a larger size could otherwise turn negative, and
  // bytes_of would then give an empty key.
  const int key_length = static_cast<int>(std::min<std::size_t>(key.size(), INT_MAX));
  return save(std::move(cache_folder), reinterpret_cast<const unsigned char*>(key.data()),
              key_length, out);
}

void construct_signed_parts::get_my_md5(std::string cache_folder, std::set<std::string>& md5s) {
  fmt_dbg log(log_area);
  log.fmt_verbose("getting MD5s from %1%", cache_folder);
  // The folder name is moved away here, so it has to be logged before.
  read_dir entries(std::move(cache_folder));
  // An empty name marks the end of the listing.
  for (std::string name = entries.next(); !name.empty(); name = entries.next()) {
    // Names in any other form are skipped. The content is not read here; a file that does not
    // match its name is found out when rebuild uses it.
    if (std::optional<std::string> md5 = chunk_cache::md5_of_name(name)) md5s.insert(*md5);
  }
  // The count includes whatever the caller's set held before the call.
  log.fmt_verbose("... done, %1% MD5s collected", md5s.size());
}

// Replaces a value already set for this name and leaves the other query entries alone.
void construct_signed_parts::set_signed_format_query(std::map<std::string, std::string>& query) {
  query["use_signed_format"] = "2";
}

}  // namespace vopa
