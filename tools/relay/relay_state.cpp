/*
 * Keeps certificates and keys in a folder so that a later start finds them again. Both public
 * functions make the folder, read what is there, have mbedtls parse it, and create and store what
 * is absent. Certificates and keys travel as pairs through load_pair and write_pair, while the
 * program signing key is a single file with a public part derived from it. System call failures
 * and unusable contents both reach the caller as exceptions.
 */
#include "tools/relay/relay_state.h"

#include <fcntl.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/exception.h"
#include "tools/relay/program_signing.h"

namespace standin {
namespace {

[[noreturn]] void fail(const char* function, const std::string& path) {
  throw vopa::exception::system_error_context("relay_state", function, path);
}

// Makes the folder and its missing parents, each with mode 0700.
void make_folder(const std::string& folder) {
  // Starts at 1 so that the leading '/' of an absolute path does not give an empty part, and runs
  // up to size() so that the last part is made too. "/a/b" makes "/a" at 2 and "/a/b" at 4.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", part);
  }
  // mkdir also reports EEXIST when a plain file has the name, so this check is what proves the
  // path is a folder. stat follows links, so a link to a folder passes.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) fail("stat", folder);
}

// The whole file; none when it does not exist.
std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing. Other errors must throw, or a caller would take an unreadable
    // key for an absent one and make a new one.
    if (errno == ENOENT) return std::nullopt;
    fail("open", path);
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      fail("read", path);
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Writes the file under a temporary name in the same folder and renames it
// into place.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp replaces the X's in the string itself, so `temporary` then holds the real name for
  // rename and unlink. The file starts out with mode 0600, so a key is not open to others before
  // fchmod.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("mkostemp", path);
  bool written = ::fchmod(fd, mode) == 0;
  // write may take fewer bytes than offered, so the loop goes on from `at` until the whole text is
  // out.
  for (std::size_t at = 0; written && at < text.size();) {
    const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) at += static_cast<std::size_t>(put);
  }
  // Synced before the rename, so that the final name does not come to stand for contents that a
  // crash could still lose.
  written = written && ::fsync(fd) == 0;
  // close is the left operand so that it runs, and frees the descriptor, even after an earlier
  // step failed.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // unlink may change errno, so its value is put back for fail, which gets no error code as an
    // argument.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    fail("write", path);
  }
}

// Throws when the text is not the PEM form of a certificate or a key.
void check_parses(const std::string& path, const std::string& text, bool key) {
  int code;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  if (key) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // For PEM, mbedtls wants the closing null byte counted in the length, hence size() + 1. No
    // password is given, so an encrypted key is refused.
    code = mbedtls_pk_parse_key(&pk, bytes, text.size() + 1, nullptr, 0);
    mbedtls_pk_free(&pk);
  } else {
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    // A positive result is the number of certificates in the text that failed to parse, so the
    // test against 0 below also refuses a partly readable chain.
    code = mbedtls_x509_crt_parse(&crt, bytes, text.size() + 1);
    mbedtls_x509_crt_free(&crt);
  }
  if (code != 0) throw vopa::exception("relay state file does not parse: " + path);
}

// A certificate and its key from the folder; none when either is missing.
std::optional<std::pair<std::string, std::string>> load_pair(const std::string& folder,
                                                             const std::string& name) {
  const std::string certificate_path = folder + "/" + name + ".crt";
  const std::string key_path = folder + "/" + name + ".key";
  std::optional<std::string> certificate = read_file(certificate_path);
  std::optional<std::string> key = read_file(key_path);
  // A lone file counts as no pair, and neither file is parsed then.
  if (!certificate || !key) return std::nullopt;
  check_parses(certificate_path, *certificate, false);
  check_parses(key_path, *key, true);
  return std::make_pair(std::move(*certificate), std::move(*key));
}

void write_pair(const std::string& folder, const std::string& name, const std::string& certificate,
                const std::string& key) {
  // The key first: a certificate on disk always has its key beside it.
  write_file(folder + "/" + name + ".key", key, 0600);
  write_file(folder + "/" + name + ".crt", certificate, 0644);
}

}  // namespace

relay_credentials load_or_make_state(const std::string& folder) {
  if (folder.empty()) throw vopa::exception("relay state folder not given");
  make_folder(folder);
  relay_credentials credentials;
  std::optional<std::pair<std::string, std::string>> ca = load_pair(folder, "ca");
  std::optional<std::pair<std::string, std::string>> leaf;
  if (ca) {
    credentials.ca_certificate = std::move(ca->first);
    credentials.ca_key = std::move(ca->second);
    // The leaf is looked for only under a loaded CA. A new CA leaves `leaf` empty, so a new leaf
    // is made as well, because one signed by the former CA would not verify against the new one.
    leaf = load_pair(folder, "relay");
  } else {
    credentials = make_ca();
    write_pair(folder, "ca", credentials.ca_certificate, credentials.ca_key);
  }
  if (leaf) {
    credentials.certificate = std::move(leaf->first);
    credentials.key = std::move(leaf->second);
  } else {
    // The CA fields must be filled by now, since the leaf is signed with them.
    make_leaf(credentials);
    write_pair(folder, "relay", credentials.certificate, credentials.key);
  }
  return credentials;
}

std::string load_or_make_program_signing_key(const std::string& folder) {
  if (folder.empty()) throw vopa::exception("relay state folder not given");
  make_folder(folder);
  const std::string key_path = folder + "/" + program_signing_key_file;
  const std::string blob_path = folder + "/" + program_signing_blob_file;
  std::optional<std::string> key = read_file(key_path);
  if (key) {
    check_parses(key_path, *key, true);
  } else {
    key = make_program_signing_key();
    write_file(key_path, *key, 0600);
  }
  // The public part follows the key: a missing or stale one is written anew.
  std::string blob;
  // check_parses accepts other key types that mbedtls can read, so a key that is not RSA shows up
  // only here. The exception is replaced by one that names the file.
  try {
    blob = key_ss_blob_of(*key);
  } catch (const vopa::exception&) {
    throw vopa::exception("relay state file is not an RSA key: " + key_path);
  }
  // A missing file reads as an empty optional, which is unequal to any string, so one comparison
  // covers both missing and stale. A matching file is left untouched.
  if (read_file(blob_path) != blob) write_file(blob_path, blob, 0644);
  return *key;
}

}  // namespace standin
