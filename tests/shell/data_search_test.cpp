// Where the show's data is looked for: the order of the places, that a place
// counts only when it holds the music file, and the list of places tried.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/command_line.h"
#include "shell/data_search.h"
#include "tests/test_folder.h"

namespace fs = std::filesystem;

namespace {

// Which places hold music.zik, and which one the search must answer.
struct SearchCase {
  const char* name;
  bool in_environment, in_current, installed, in_build_tree;
  const char* expected;  // "env", "current", "installed", "build" or "" for none
};

const SearchCase search_cases[] = {
    {"EnvironmentFirst", true, true, true, true, "env"},
    {"ThenTheCurrentFolder", false, true, true, true, "current"},
    {"ThenTheInstalledPlace", false, false, true, true, "installed"},
    {"ThenTheBuildTree", false, false, false, true, "build"},
    {"NowhereNamesEveryPlace", false, false, false, false, ""},
};

struct DataSearchTest : testing::TestWithParam<SearchCase> {
  fs::path root;
  fs::path previous_dir;
  void SetUp() override {
    root = test_folder("data_search");
    previous_dir = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(previous_dir);
    unsetenv("QUORVALEN_DATA");
  }
  // A folder that may hold the music file; every place exists, so only the file decides.
  fs::path place(const fs::path& folder, bool holds) {
    fs::create_directories(folder);
    if (holds) std::ofstream(folder / "music.zik") << "x";
    else std::ofstream(folder / "other.movie") << "x";
    return folder;
  }
};

TEST_P(DataSearchTest, FirstPlaceHoldingTheMusicFileWins) {
  const SearchCase& c = GetParam();
  // The program as installed under prefix/bin, and a build tree's data beside it.
  fs::path bin = root / "prefix" / "bin";
  fs::create_directories(bin);
  fs::path environment = place(root / "elsewhere", c.in_environment);
  fs::path installed = place((bin / installed_data_from_bin).lexically_normal(), c.installed);
  fs::path build = place(root / "prefix" / "data", c.in_build_tree);
  fs::path current = root / "cwd";
  place(current / "data", c.in_current);
  fs::current_path(current);
  setenv("QUORVALEN_DATA", environment.c_str(), 1);

  DataSearch search = find_data_folder("music.zik", bin.string());
  std::string expected = std::string(c.expected) == "env"         ? environment.string()
                         : std::string(c.expected) == "current"   ? std::string("data")
                         : std::string(c.expected) == "installed" ? installed.string()
                         : std::string(c.expected) == "build"     ? build.string()
                                                                  : std::string();
  EXPECT_EQ(search.folder, expected);
  if (expected.empty()) {
    EXPECT_EQ(search.tried, environment.string() + " ($QUORVALEN_DATA), data, " + installed.string() + ", " +
                                build.string());
  }
}

INSTANTIATE_TEST_SUITE_P(Places, DataSearchTest, testing::ValuesIn(search_cases),
                         [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(DataSearch, ProgramFolderIsTheFolderOfTheRunningProgram) {
  std::string folder = program_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::exists(fs::path(folder) / "shell_tests"));
}

}  // namespace
