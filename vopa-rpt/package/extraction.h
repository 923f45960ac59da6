#pragma once

#include <memory>
#include <set>
#include <string>

#include "files/lock_directory.h"

namespace vopa {

// Unpacking the program's packages: a minitar archive (minitar_reader.h),
// for plug-in packages compressed in the stand-alone LZMA form
// (lzma_alone.h), into a folder of its own.

// Results of extract_tar_files and extract_lz_files.
enum extract_result : int {
  extract_done = 0,
  extract_empty = 1,       // the packed input was empty
  extract_bad_stream = 2,  // the LZMA form could not be decoded
  extract_no_folder = 4,   // the target folder could not be created
  extract_too_large = 8,   // over max_unpacked_pack_size or max_pack_entries
};

// The most an LZMA-packed package may unpack to and the most files it may
// hold. The decoder reserves its dictionary at the declared size, so a
// larger declaration is refused before anything is decoded.
inline constexpr std::size_t max_unpacked_pack_size = std::size_t{256} << 20;
inline constexpr std::size_t max_pack_entries = 4096;

// Writes the archive's files into the target folder: base, "/" and the
// archive's root name (the root name alone for an empty base), followed by
// suffix. The whole archive is checked first, so a malformed one writes
// nothing.
//
// With lock given, the target is claimed through a lock_directory, which
// moves on to a numbered sibling (target_1, ...) while another holder has
// it; *lock receives the lock as soon as it is held, and the caller owns it
// from then on, also when an exception follows. The files are written into
// the folder the lock holds. Without lock the target is created, and
// extract_no_folder is returned when it cannot be.
//
// Each file is written as extraction_folder::write does (mode 0755, no link
// followed), and its path, the folder, "/" and the entry name, is added to
// *files when given.
//
// Returns extract_done. Throws vopa::exception for a malformed archive
// ("read_minitar"), a target that cannot be locked or opened
// ("extract_tar_files") and a file that cannot be written
// ("save_single_file"); files written before a failure stay.
int extract_tar_files(const std::string& base, const std::string& archive,
                      std::set<std::string>* files, lock_directory** lock,
                      const std::string& suffix);

// extract_empty for an empty packed input, extract_too_large when the
// stream declares more than max_unpacked_pack_size (checked before
// decoding) or the archive holds more than max_pack_entries files,
// extract_bad_stream when extract_lz_buffer fails on it (never an
// exception), otherwise extract_tar_files on the decoded archive.
int extract_lz_files(const std::string& base, const std::string& packed,
                     std::set<std::string>* files, lock_directory** lock,
                     const std::string& suffix);

// Unpacks an LZMA-packed package under a folder lock: first into the target
// without a suffix, and when that throws, once more into a target with the
// suffix "_" and eight random hexadecimal digits. Returns the lock of the
// folder that holds the files; the caller keeps it while it uses them.
// Returns no lock when the package is empty, too large or cannot be decoded (at once,
// without a second attempt) or when both attempts fail. *files, when given,
// receives the paths of the returned folder's files only.
std::unique_ptr<lock_directory> extract_lz_files_ex(const std::string& base,
                                                    const std::string& packed,
                                                    std::set<std::string>* files);

}  // namespace vopa
