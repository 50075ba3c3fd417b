// Keeps third-party bytes out of the committed fuzz corpora: removes from a corpus
// folder every input that shares a run of 64 bytes with any of the given files
// (the Debian modules the tests fetch), runs of only a few distinct byte values
// aside.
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

// Runs of only a few distinct byte values (silence, empty pattern cells, padding,
// a header's zero fields) occur in every module, ours included: they say nothing
// about where an input came from, so they are never counted as shared.
static const int32_t least_variety = 12;

static bool low_variety(const uint8_t* at) {
  bool seen[256] = {};
  int32_t distinct = 0;
  for (size_t i = 0; i < window; i++) {
    if (!seen[at[i]]) {
      seen[at[i]] = true;
      if (++distinct >= least_variety) return false;
    }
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
      if (!low_variety(&bytes[at])) borrowed.insert(window_hash(&bytes[at]));
    }
  }
  int32_t removed = 0, kept = 0;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> bytes = read_all(entry.path());
    bool shares = false;
    for (size_t at = 0; at + window <= bytes.size() && !shares; at++) {
      shares = !low_variety(&bytes[at]) && borrowed.count(window_hash(&bytes[at])) != 0;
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
