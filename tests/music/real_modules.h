// The real modules the test set-up fetches from Debian's archive into the build
// tree: every .xm and .mod file below it, sorted, for the tests that read them.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// True when QUORVALEN_OFFLINE_TESTS=1 says this run has no package archive on
// purpose: only then do the tests of fetched files skip instead of failing
// when the files are missing.
inline bool offline_tests() {
  const char* value = std::getenv("QUORVALEN_OFFLINE_TESTS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Empty when nothing has been fetched.
inline std::vector<std::string> real_modules() {
  std::vector<std::string> files;
  std::filesystem::path root = std::filesystem::path(QV_TESTDATA_DIR) / "usr";
  std::error_code error;
  if (!std::filesystem::exists(root, error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (entry.is_regular_file() && (ext == ".xm" || ext == ".mod")) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}
