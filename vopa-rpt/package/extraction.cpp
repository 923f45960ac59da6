/*
 * Unpacks archives into a folder, parsing the whole archive before the first write. The compressed
 * path checks the declared size, decodes, parses and counts the entries, then joins the plain path
 * in write_archive, which claims or creates the target and writes entry by entry.
 * extract_lz_files_ex adds a folder lock and a second attempt under another name. A claimed lock
 * travels through a raw pointer, so whoever receives it must free it, also after an exception.
 */
#include "package/extraction.h"

#include <cstdint>

#include "base/exception.h"
#include "files/file_operations.h"
#include "package/extraction_folder.h"
#include "package/lzma_alone.h"
#include "package/minitar_reader.h"
#include "text/hex.h"
#include "text/random_bytes.h"

namespace vopa {

namespace {

// Four random bytes become the eight hexadecimal digits of the second attempt's suffix.
constexpr int suffix_bytes = 4;

// The folder the files go into: claimed through a new lock stored in *lock,
// or created when no lock is asked for. Empty when it cannot be created.
std::string prepare_target(const std::string& target, lock_directory** lock) {
  if (!lock) {
    try {
      create_directory(target);
    } catch (const exception&) {
      return "";
    }
    return target;
  }
  // Held by a unique_ptr so that the throw below frees it; the caller becomes the owner only once
  // the folder is locked.
  auto claim = std::make_unique<lock_directory>(target, "");
  if (!claim->locked()) {
    exception failure = exception::function("extract_tar_files");
    failure.stream() << ": cannot lock " << target;
    throw failure;
  }
  *lock = claim.release();
  // The lock may have settled on a numbered sibling, so its own folder is used from here on and
  // not target.
  return (*lock)->directory();
}

}  // namespace

namespace {

int write_archive(const std::string& base, const minitar_archive& contents,
                  std::set<std::string>* files, lock_directory** lock,
                  const std::string& suffix) {
  const std::string root(contents.root);
  // Base "/p", root "r" and suffix "_1" give "/p/r_1"; an empty base gives the relative "r_1".
  const std::string target = (base.empty() ? root : base + "/" + root) + suffix;

  const std::string held = prepare_target(target, lock);
  if (held.empty()) return extract_no_folder;
  const extraction_folder folder(held);
  for (const minitar_entry& entry : contents.entries) {
    folder.write(entry.name, entry.data);
    // Recorded only after the write succeeded, so after an exception the set names no file whose
    // write failed.
    if (files) files->insert(folder.path() + "/" + std::string(entry.name));
  }
  return extract_done;
}

}  // namespace

int extract_tar_files(const std::string& base, const std::string& archive,
                      std::set<std::string>* files, lock_directory** lock,
                      const std::string& suffix) {
  return write_archive(base, read_minitar(archive), files, lock, suffix);
}

int extract_lz_files(const std::string& base, const std::string& packed,
                     std::set<std::string>* files, lock_directory** lock,
                     const std::string& suffix) {
  if (packed.empty()) return extract_empty;
  std::uint64_t declared = 0;
  // All ones in the size field means that the stream declares no size; that case is left to the
  // limit passed to extract_lz_buffer.
  if (lz_declared_size(packed, declared) && declared != ~std::uint64_t{0} &&
      declared > max_unpacked_pack_size)
    return extract_too_large;
  std::string archive;
  if (!extract_lz_buffer(packed, archive, max_unpacked_pack_size)) return extract_bad_stream;
  const minitar_archive contents = read_minitar(archive);
  // Checked before write_archive, so an archive with too many entries creates no folder and takes
  // no lock.
  if (contents.entries.size() > max_pack_entries) return extract_too_large;
  return write_archive(base, contents, files, lock, suffix);
}

std::unique_ptr<lock_directory> extract_lz_files_ex(const std::string& base,
                                                    const std::string& packed,
                                                    std::set<std::string>* files) {
  std::string suffix;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Stays null until a lock is held, so the delete in the handler does nothing if the exception
    // came earlier.
    lock_directory* claimed = nullptr;
    // The paths of a failed attempt are not the returned folder's.
    std::set<std::string> written;
    try {
      const int result = extract_lz_files(base, packed, &written, &claimed, suffix);
      std::unique_ptr<lock_directory> lock(claimed);
      // A result code other than extract_done would not change with another folder name, so only
      // an exception leads to the second attempt.
      if (result != extract_done) return nullptr;
      if (files) files->merge(written);
      return lock;
    } catch (const std::exception&) {
      delete claimed;  // releases the lock; the folder stays unless empty
    }
    // Another folder, in case this one holds something that is in the way.
    suffix = "_" + riro::hexcode(riro::get_random_bytes(suffix_bytes));
  }
  return nullptr;
}

}  // namespace vopa
