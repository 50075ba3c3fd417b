// A folder of its own for the running test, in the build tree's test data, and
// its removal when the test ends, passed or failed: a test that writes files
// leaves nothing behind it (a crash mid-test is the one exception).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_folder_detail {

// Every folder handed out during the running test.
inline std::vector<std::filesystem::path> made;

struct RemoveAtTestEnd : testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::filesystem::path& folder : made) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    made.clear();
  }
};

inline bool register_removal() {
  testing::UnitTest::GetInstance()->listeners().Append(new RemoveAtTestEnd);
  return true;
}
inline const bool registered = register_removal();

}  // namespace test_folder_detail

// QV_TESTDATA_DIR/AREA/Suite.Test (a parameterised test's slashes as '_'),
// emptied and made afresh; removed when the test ends. Call it from a test's
// body or its SetUp.
inline std::filesystem::path test_folder(const std::string& area) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name)
    if (c == '/') c = '_';
  std::filesystem::path folder = std::filesystem::path(QV_TESTDATA_DIR) / area / name;
  bool known = false;
  for (const std::filesystem::path& made : test_folder_detail::made) known = known || made == folder;
  if (!known) {
    std::filesystem::remove_all(folder);
    test_folder_detail::made.push_back(folder);
  }
  std::filesystem::create_directories(folder);
  return folder;
}
