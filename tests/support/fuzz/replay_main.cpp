// Runs every file of the seed folders named on the command line once through
// the fuzz target, so that the seeds and every crash input kept among them
// are checked in each tree without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Only the targets that need set-up define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Exactly the file's length, like libFuzzer's own copy, so the sanitizers see
// any read past the input; never null, even when empty.
std::unique_ptr<uint8_t[]> file_bytes(const std::filesystem::path& file, std::size_t size) {
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(size))) {
    std::fprintf(stderr, "%s: cannot read\n", file.c_str());
    std::exit(2);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s seed-folder...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
      if (!entry.is_regular_file()) continue;
      const std::size_t size = entry.file_size();
      std::fprintf(stderr, "%s (%zu bytes)\n", entry.path().c_str(), size);
      LLVMFuzzerTestOneInput(file_bytes(entry.path(), size).get(), size);
      ++runs;
    }
    if (error) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
  }
  // An empty or misnamed seed folder would otherwise pass without testing anything.
  if (runs == 0) {
    std::fprintf(stderr, "no seed files found\n");
    return 1;
  }
  std::fprintf(stderr, "%zu inputs ran\n", runs);
  return 0;
}
