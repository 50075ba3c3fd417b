// The real modules the test set-up fetches from Debian's archive into the build
// tree: every .xm and .mod file below it, sorted, for the tests that read them,
// and the other trackers' modules fetched beside them.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

// True when QUORVALEN_OFFLINE_TESTS=1 says this run has no package archive on
// purpose: only then do the tests of fetched files skip instead of failing
// when the files are missing.
inline bool offline_tests() {
  const char* value = std::getenv("QUORVALEN_OFFLINE_TESTS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Every fetched file whose name ends in one of `endings` (lower case, with the
// dot; the names' case is ignored), sorted; empty when nothing has been fetched.
inline std::vector<std::string> fetched_files(std::initializer_list<const char*> endings) {
  std::vector<std::string> files;
  std::filesystem::path root = std::filesystem::path(QV_TESTDATA_DIR) / "usr";
  std::error_code error;
  if (!std::filesystem::exists(root, error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    bool wanted = std::any_of(endings.begin(), endings.end(), [&ext](const char* e) { return ext == e; });
    if (entry.is_regular_file() && wanted) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The fetched XM and MOD files; empty when nothing has been fetched.
inline std::vector<std::string> real_modules() { return fetched_files({".xm", ".mod"}); }
