/*
 * Finds the files of a crashed instance and packs them into one compressed archive.
 * collect_report_files supplies the paths, and write_error_report_archive streams a record for
 * each readable one through a single deflater, then puts the result on disk. The last minicrash is
 * also compressed on its own and returned, so that it can travel ahead of the archive.
 */
#include "errorreport/error_report_archive.h"

#include <cstdint>

#include "log/errlog.h"
#include "base/byte_writer.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "base/tokens.h"
#include "compress/zlib_compress.h"
#include "errorreport/report_folder.h"
#include "files/file_listing.h"
#include "files/whole_file.h"

namespace vopa {

namespace {

// A folder name as a glob pattern that matches only itself.
std::string glob_literal(const std::string& text) {
  // The folder may hold glob characters: "/tmp/a[1]" becomes "/tmp/a\[1]", which matches that name
  // and not "/tmp/a1".
  std::string pattern;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// True for a path naming an entry of folder itself, not of a folder below.
bool directly_inside(const std::string& folder, const std::string& path) {
  const std::string prefix = folder + "/";
  // For the folder "/r", "/r/a.log" passes, while "/r/sub/a.log" fails on the second '/' and "/r/"
  // fails on its length.
  return path.size() > prefix.size() && path.starts_with(prefix) &&
         path.find('/', prefix.size()) == std::string::npos;
}

netbuf gzip(const netbuf& data) {
  zlib_compress deflater(true);
  netbuf out;
  deflater.push(out, data);
  deflater.finish(out);
  return out;
}

}  // namespace

std::vector<std::string> collect_report_files(const std::string& folder,
                                              const std::string& extensions) {
  std::vector<std::string> files;
  std::vector<std::string> wanted;
  get_tokens(&wanted, extensions, '#');
  for (const std::string& extension : wanted) {
    if (extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos)
      continue;
    std::vector<std::string> found;
    find_files(found, glob_literal(folder) + "/*." + extension);
    for (const std::string& path : found)
      if (directly_inside(folder, path) && is_own_regular_file(path)) files.push_back(path);
  }
  return files;
}

netbuf write_error_report_archive(const std::string& path, const std::vector<std::string>& files) {
  errlog log("error_reporting_compact");
  zlib_compress deflater(true);
  netbuf compressed;
  netbuf last_minicrash;
  unsigned long long archived_bytes = 0;
  int archived_files = 0;

  for (const std::string& file : files) {
    log.log(0, format("adding file %1%", file));
    netbuf content;
    // The whole file is read before anything is pushed, so a failed read leaves no half record in
    // the stream.
    try {
      get_file(content, file);
    } catch (const exception& e) {
      log.log(0, format("cannot read %1%: %2%", file, e.what()));
      continue;
    }
    // The name with its length, then the length of the content.
    std::string head(2 * sizeof(std::uint32_t) + file.size(), '\0');
    // For the name "/r/a.log" the head has 4 + 8 + 4 = 16 bytes; the buffer is sized to hold
    // exactly these writes.
    byte_writer writer(head.data(), head.size());
    writer.write_prefixed<std::uint32_t>(file, byte_order::little);
    writer.write(static_cast<std::uint32_t>(content.size()), byte_order::little);
    deflater.push(compressed, head.data(), head.size());
    deflater.push(compressed, content);
    archived_bytes += head.size() + static_cast<unsigned long long>(content.size());
    ++archived_files;
    // A later minicrash replaces an earlier one, even when the later one is empty.
    if (file.ends_with(".minicrash")) last_minicrash = content;
  }
  // Counts files, not bytes: an archive of one empty file is still written.
  if (archived_files == 0) {
    log.log(0, "culd not compact");
    throw exception("nothing to archive");
  }
  // The deflater may hold back data until it is finished, so the compressed size is final from
  // here on.
  deflater.finish(compressed);

  netbuf small_information;
  if (!last_minicrash.empty()) {
    small_information = gzip(last_minicrash);
    log.log(0, format("smallinfo (compressed %1%)", small_information.size()));
  }

  netbuf archive = netbuf::from_string("ZIP");
  archive.append(compressed);
  put_file(path, archive, 0600);
  log.log(0, format("saving %1% bytes (compressed %2%)", archived_bytes, compressed.size()));
  return small_information;
}

}  // namespace vopa
