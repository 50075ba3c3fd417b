// Failure lines (shell/messages.h): control characters from file names are
// shown escaped and never reach the terminal raw; everything else is kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "shell/messages.h"

namespace {

TEST(Messages, ControlCharactersAreEscaped) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"data/music.zik", "data/music.zik"},
      {"new\nline", "new\\nline"},
      {"tab\there\rback", "tab\\there\\rback"},
      {"\x1b[31mred\x1b[0m", "\\e[31mred\\e[0m"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"del\x7f", "del\\x7f"},
      // CSI as a C1 control in UTF-8, and letters that only look alike.
      {"c1\xc2\x9b" "2J", "c1\\xc2\\x9b2J"},
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
      {"back\\slash", "back\\slash"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.shown;
}

TEST(Messages, FileFailureNamesTheSystemsReason) {
  EXPECT_EQ(file_failure("out.wav", "cannot be written", ENOSPC), "out.wav: cannot be written: No space left on device");
}

}  // namespace
