// The tools' shared command-line convention end to end: --help, --version, exit
// status 2 on a usage error, options before or after the operands, and
// quorvalen-mod's own forms (info --json, render to standard output).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sound_format.h"
#include "shell/command_line.h"
#include "tests/test_folder.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::string bin_dir = QV_BINARY_DIR "/bin/";
const std::string music = QV_SOURCE_DIR "/data/music.zik";


// A folder of its own for the running test.
fs::path work_dir() { return test_folder("tools"); }

// Runs a shell command line in the test's folder, collecting both streams.
ToolRun run(const std::string& command) { return run_in(work_dir(), command); }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every tool: the help and version flags, and the shape of a usage error.
TEST(ToolCommandLine, HelpVersionAndUsageErrors) {
  for (const char* tool : {"quorvalen-mod", "quorvalen-movie", "quorvalen-capture", "quorvalen-showdata"}) {
    std::string program = bin_dir + tool;
    ToolRun help = run(program + " --help");
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_NE(help.out.find(std::string("Usage: ") + tool), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "") << tool;
    ToolRun version = run(program + " --version");
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_EQ(version.out, std::string(tool) + " " + project_version + "\n");
    ToolRun bad = run(program + " --no-such-option");
    EXPECT_EQ(bad.status, 2) << tool;
    EXPECT_EQ(bad.out, "") << tool;
    // One line naming the problem, then the hint.
    std::string hint = std::string("Try '") + tool + " --help' for more information.\n";
    EXPECT_EQ(bad.err.rfind(std::string(tool) + ": ", 0), 0u) << bad.err;
    ASSERT_GE(bad.err.size(), hint.size());
    EXPECT_EQ(bad.err.substr(bad.err.size() - hint.size()), hint) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 2) << bad.err;
  }
}

// --help-all, which the manual pages are made from, describes every command.
TEST(ToolCommandLine, HelpAllHasEveryCommand) {
  struct Case {
    const char* tool;
    std::vector<std::string> usages;
  };
  const Case cases[] = {
      {"quorvalen-mod",
       {"info [OPTIONS] FILE", "render [OPTIONS] FILE OUT", "play [OPTIONS] FILE..."}},
      {"quorvalen-movie",
       {"info [OPTIONS] FILE", "pack [OPTIONS] OUT FRAME...", "render [OPTIONS] FILE INDEX OUT",
        "sheet [OPTIONS] FILE OUT"}},
  };
  for (const Case& c : cases) {
    ToolRun all = run(bin_dir + c.tool + " --help-all");
    EXPECT_EQ(all.status, 0) << c.tool;
    for (const std::string& usage : c.usages) {
      std::string section = std::string(1, char(std::toupper(usage[0]))) + usage.substr(1, usage.find(' ') - 1) +
                            " command:\n  " + c.tool + " " + usage + "\n";
      EXPECT_NE(all.out.find(section), std::string::npos) << section << "\nin:\n" << all.out;
    }
  }
}

// quorvalen-mod's usage errors and failures: status 2 for the command line, 1
// for the work, and the first line names the problem.
TEST(ToolCommandLine, ModStatusAndFirstLine) {
  struct Case {
    const char* arguments;
    int status;
    const char* first_line;
  };
  const Case cases[] = {
      {"", 2, "quorvalen-mod: A subcommand is required"},
      {"frobnicate x", 2, "quorvalen-mod: unknown command 'frobnicate'"},
      {"info", 2, "quorvalen-mod: FILE is required"},
      {"render MUSIC", 2, "quorvalen-mod: OUT is required"},
      {"render MUSIC out.wav --seconds 0", 2, "quorvalen-mod: --seconds must be a number from 0.1 to 10800"},
      {"render --seconds ten MUSIC out.wav", 2, "quorvalen-mod: --seconds must be a number from 0.1 to 10800"},
      {"play MUSIC --seconds 20000", 2, "quorvalen-mod: --seconds must be a number from 0.1 to 10800"},
      {"info MUSIC extra", 2, "quorvalen-mod: The following argument was not expected: extra"},
      {"info no-such.xm", 1, "quorvalen-mod: no-such.xm: cannot be opened: No such file or directory"},
      {"render no-such.xm out.wav", 1, "quorvalen-mod: no-such.xm: cannot be opened: No such file or directory"},
      {"render MUSIC no/such/folder.wav --seconds 1", 1, "quorvalen-mod: no/such/folder.wav: cannot be written: No such file or directory"},
      {"info \"$(printf 'bad\\033[2Jname.xm')\"", 1,
       "quorvalen-mod: bad\\e[2Jname.xm: cannot be opened: No such file or directory"},
      {"info .", 1, "quorvalen-mod: .: is a folder"},
      {"render MUSIC . --seconds 1", 1, "quorvalen-mod: .: is a folder"},
      {"cp MUSIC m.xm && QUORVALEN_MOD render m.xm m.xm --seconds 1", 1,
       "quorvalen-mod: m.xm: is also the input; the output must go to another file"},
      {"cat MUSIC | QUORVALEN_MOD info /dev/stdin", 0, "format: XM"},
      {"info --help", 0, "Print format, channels, song_length, patterns, instruments (XM) or samples with"},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments, expected = c.first_line;
    for (std::string* text : {&arguments, &expected}) {
      for (size_t at = text->find("MUSIC"); at != std::string::npos; at = text->find("MUSIC")) text->replace(at, 5, music);
    }
    // A pipe into the tool, or the tool with its arguments.
    size_t tool = arguments.find("QUORVALEN_MOD");
    std::string command = tool == std::string::npos ? bin_dir + "quorvalen-mod " + arguments
                                                    : arguments.replace(tool, 13, bin_dir + "quorvalen-mod");
    ToolRun r = run(command);
    EXPECT_EQ(r.status, c.status) << arguments;
    EXPECT_EQ(first_line(c.status == 0 ? r.out : r.err), expected) << arguments;
    if (c.status == 1) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

// Options before, between or after the operands, and `--` before an operand
// that starts with '-', all give the same output.
TEST(ToolCommandLine, ModOptionsInEitherOrder) {
  fs::path dir = work_dir();
  fs::copy_file(music, dir / "-music.zik", fs::copy_options::overwrite_existing);
  const std::string mod = bin_dir + "quorvalen-mod";
  ToolRun lines = run(mod + " info " + music);
  ASSERT_EQ(lines.status, 0) << lines.err;
  const std::string json_forms[] = {" info --json " + music, " info " + music + " --json", " info --json -- -music.zik"};
  for (const std::string& form : json_forms) {
    ToolRun json = run(mod + form);
    ASSERT_EQ(json.status, 0) << form << ": " << json.err;
    // The same keys and values, in the same order, as one object.
    std::string expected = "{";
    size_t start = 0;
    while (start < lines.out.size()) {
      size_t end = lines.out.find('\n', start);
      std::string line = lines.out.substr(start, end - start);
      size_t colon = line.find(": ");
      std::string key = line.substr(0, colon), value = line.substr(colon + 2);
      if (key == "format") value = "\"" + value + "\"";
      expected += (start == 0 ? "\"" : ", \"") + key + "\": " + value;
      start = end + 1;
    }
    EXPECT_EQ(json.out, expected + "}\n") << form;
  }

  const std::string forms[] = {
      " render " + music + " a.wav --seconds 1.5",
      " render --seconds 1.5 " + music + " b.wav",
      " render " + music + " --seconds 1.5 c.wav",
      " render --seconds=1.5 -- -music.zik d.wav",
  };
  for (const std::string& form : forms) {
    ToolRun r = run(mod + form);
    ASSERT_EQ(r.status, 0) << form << ": " << r.err;
  }
  std::string a = read_text(dir / "a.wav");
  EXPECT_EQ(a.size(), 44u + 66150u * 4u);
  for (const char* other : {"b.wav", "c.wav", "d.wav"}) EXPECT_TRUE(read_text(dir / other) == a) << other;
}

// `render FILE -` writes the same WAV to standard output, through a pipe; one
// pass without --seconds is the length info reports.
TEST(ToolCommandLine, ModRenderToStandardOutput) {
  fs::path dir = work_dir();
  const std::string mod = bin_dir + "quorvalen-mod";
  ASSERT_EQ(run(mod + " render " + music + " file.wav --seconds 2").status, 0);
  ToolRun piped = run(mod + " render --seconds 2 " + music + " - | cat > piped.wav");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  std::string file = read_text(dir / "file.wav");
  EXPECT_EQ(file.size(), 44u + 88200u * 4u);
  EXPECT_TRUE(read_text(dir / "piped.wav") == file);

  ToolRun whole = run(mod + " render " + music + " - | wc -c");
  ASSERT_EQ(whole.status, 0) << whole.err;
  ToolRun info = run(mod + " info " + music);
  size_t at = info.out.find("duration: ");
  ASSERT_NE(at, std::string::npos);
  double seconds = std::stod(info.out.substr(at + 10));
  double rendered = (std::stod(whole.out) - 44) / output_frame_bytes / output_rate;
  EXPECT_NEAR(rendered, seconds, 0.001);
}

}  // namespace
