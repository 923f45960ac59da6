// Packs plug-in files into a ".plugin" package, in two steps around an
// external signer (the build uses openssl), so that no signing code of the
// program itself is involved:
//
//   qortesna-plugin-pack prepare <work> <root> key=value... -- file...
//     writes <work>/payload.bin, the LZMA-packed pack of the files (each
//     under its base name below the folder <root>), <work>/header.txt, the
//     header lines in key order, and <work>/signed.txt, the text that the
//     signature covers (the header lines, a NUL byte and the payload).
//   qortesna-plugin-pack finish <work> <signature.b64> <package>
//     writes the package: the header lines, "signature=" and the Base64
//     signature, a NUL byte and the payload.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_all(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pack: root name, entry count, then per file its name and data, every
// number a 32-bit little-endian length.
std::string pack_files(const std::string& root, const std::vector<std::string>& files) {
  std::string pack = le(root.size(), 4) + root + le(files.size(), 4);
  for (const std::string& file : files) {
    const std::string name = base_name(file), data = read_all(file);
    pack += le(name.size(), 4) + name + le(data.size(), 4) + data;
  }
  return pack;
}

// The stand-alone LZMA form with the real size in its header (the program
// refuses the "unknown size" that lzma_alone_encoder writes).
std::string lzma_alone(const std::string& data) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset");
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string packed(data.size() + data.size() / 2 + 65536, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
  stream.avail_out = packed.size();
  const lzma_ret finished = lzma_code(&stream, LZMA_FINISH);
  packed.resize(stream.total_out);
  lzma_end(&stream);
  if (finished != LZMA_STREAM_END) throw std::runtime_error("lzma encoding");
  const char properties = static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc);
  return properties + le(options.dict_size, 4) + le(data.size(), 8) + packed;
}

int prepare(const std::vector<std::string>& args) {
  // work root key=value... -- file...
  if (args.size() < 2) throw std::runtime_error("prepare <work> <root> key=value... -- file...");
  const std::string work = args[0], root = args[1];
  std::map<std::string, std::string> header;
  std::vector<std::string> files;
  bool in_files = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (!in_files && args[i] == "--") {
      in_files = true;
    } else if (in_files) {
      files.push_back(args[i]);
    } else {
      const std::size_t equals = args[i].find('=');
      if (equals == std::string::npos || equals == 0) throw std::runtime_error("not key=value: " + args[i]);
      header[args[i].substr(0, equals)] = args[i].substr(equals + 1);
    }
  }
  if (files.empty()) throw std::runtime_error("no files to pack");
  std::string lines;
  for (const auto& [key, value] : header) lines += key + "=" + value + "\n";
  const std::string payload = lzma_alone(pack_files(root, files));
  write_all(work + "/payload.bin", payload);
  write_all(work + "/header.txt", lines);
  write_all(work + "/signed.txt", lines + std::string(1, '\0') + payload);
  return 0;
}

int finish(const std::vector<std::string>& args) {
  if (args.size() != 3) throw std::runtime_error("finish <work> <signature.b64> <package>");
  std::string signature = read_all(args[1]);
  while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) signature.pop_back();
  write_all(args[2], read_all(args[0] + "/header.txt") + "signature=" + signature + "\n" +
                         std::string(1, '\0') + read_all(args[0] + "/payload.bin"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "prepare") return prepare(args);
    if (step == "finish") return finish(args);
    std::cerr << "usage: qortesna-plugin-pack prepare|finish ...\n";
  } catch (const std::exception& e) {
    std::cerr << "qortesna-plugin-pack: " << e.what() << "\n";
  }
  return 1;
}
