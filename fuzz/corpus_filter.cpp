// Keeps third-party bytes out of the committed fuzz corpora: removes from a corpus
// folder every input that shares a run of 64 bytes with any of the given files
// (the Debian modules the tests fetch), runs of one repeated byte aside.
// Usage: quorvalen-corpus-filter CORPUS_DIR FILE...   (prints what it removed)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

static const size_t window = 64;

static std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// FNV-1a of the window starting at `at`.
static uint64_t window_hash(const uint8_t* at) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < window; i++) h = (h ^ at[i]) * 1099511628211ull;
  return h;
}

static bool one_repeated_byte(const uint8_t* at) {
  for (size_t i = 1; i < window; i++) {
    if (at[i] != at[0]) return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvalen-corpus-filter CORPUS_DIR FILE...\n");
    return 2;
  }
  std::unordered_set<uint64_t> borrowed;
  for (int i = 2; i < argc; i++) {
    std::vector<uint8_t> bytes = read_all(argv[i]);
    for (size_t at = 0; at + window <= bytes.size(); at++) {
      if (!one_repeated_byte(&bytes[at])) borrowed.insert(window_hash(&bytes[at]));
    }
  }
  int32_t removed = 0, kept = 0;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> bytes = read_all(entry.path());
    bool shares = false;
    for (size_t at = 0; at + window <= bytes.size() && !shares; at++) {
      shares = !one_repeated_byte(&bytes[at]) && borrowed.count(window_hash(&bytes[at])) != 0;
    }
    if (shares) {
      fs::remove(entry.path());
      std::printf("removed %s\n", entry.path().filename().c_str());
      removed++;
    } else {
      kept++;
    }
  }
  std::printf("%d kept, %d removed\n", kept, removed);
  return 0;
}
