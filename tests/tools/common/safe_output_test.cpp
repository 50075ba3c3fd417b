// The safe writing of outputs (tools/common/safe_output.h) in the test's own
// process: a destination is replaced only by a committed output, refused
// destinations are left untouched with nothing made beside them, and an
// interruption (in a child process) removes the temporaries and stops the helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "shell/messages.h"
#include "tests/tool_run.h"
#include "tools/common/safe_output.h"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The names in a folder, hidden ones included.
std::set<std::string> names_in(const fs::path& dir) {
  // A set has a fixed order whatever order the folder is listed in, so two listings compare
  // directly. Subfolders count by name only.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A fresh folder of the test's own, removed again at the end whatever happens.
struct SafeOutputTest : testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and dir is taken from it
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "qv-safe-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Deleting entries needs write permission on their folder. It is restored for dir alone, so a
    // test that locks a subfolder has to unlock it itself. The error code keeps both calls from
    // throwing.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  std::string at(const char* name) { return (dir / name).string(); }
};

TEST_F(SafeOutputTest, ReplacesTheDestinationOnlyWhenCommitted) {
  write_text(dir / "out.wav", "old");
  // Under a umask of 022 a plain new file would get 0644, and mkstemp gives 0600, so finding 0640
  // at the end shows that the old file's mode was carried over.
  chmod(at("out.wav").c_str(), 0640);
  SafeOutput out;
  std::string error;
  ASSERT_TRUE(open_output(&out, at("out.wav"), {}, &error)) << error;
  ASSERT_NE(out.file, nullptr);
  ASSERT_EQ(std::fputs("new", out.file), 1);
  // Flushed so that the new text has left the buffer by the time the destination is checked to
  // still read "old".
  ASSERT_EQ(std::fflush(out.file), 0);
  // The temporary is a hidden file beside the destination that keeps its ending.
  std::set<std::string> during = names_in(dir);
  ASSERT_EQ(during.size(), 2u);
  std::string temp = fs::path(out.temp).filename();
  EXPECT_TRUE(during.count(temp));
  EXPECT_EQ(fs::path(out.temp).parent_path(), dir);
  EXPECT_EQ(temp.rfind(".out-", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".wav") << temp;
  EXPECT_EQ(read_text(dir / "out.wav"), "old");

  ASSERT_TRUE(commit_output(&out, &error)) << error;
  EXPECT_EQ(read_text(dir / "out.wav"), "new");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"out.wav"});
  struct stat st;
  ASSERT_EQ(stat(at("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's mode";
  EXPECT_EQ(out.file, nullptr);
}

TEST_F(SafeOutputTest, AbandonLeavesWhatWasThere) {
  write_text(dir / "kept.wav", "old");
  // One name exists and the other does not: the first has to keep its old text, the second must
  // not appear at all.
  for (const char* name : {"kept.wav", "new.wav"}) {
    SafeOutput out;
    std::string error;
    ASSERT_TRUE(open_output(&out, at(name), {}, &error)) << error;
    std::fputs("partial", out.file);
    abandon_output(&out);
    abandon_output(&out);  // a second time does nothing
  }
  EXPECT_EQ(names_in(dir), std::set<std::string>{"kept.wav"});
  EXPECT_EQ(read_text(dir / "kept.wav"), "old");
}

TEST_F(SafeOutputTest, NewFileTakesTheUmask) {
  // A file created with 0666 under umask 027 ends as 0640. The umask belongs to the whole process,
  // so the results are kept in variables and it is put back before an assertion can leave the
  // test.
  mode_t before = umask(027);
  SafeOutput out;
  std::string error;
  bool opened = open_output(&out, at("new.png"), {}, &error);
  bool committed = opened && commit_output(&out, &error);
  umask(before);
  ASSERT_TRUE(committed) << error;
  struct stat st;
  ASSERT_EQ(stat(at("new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "not mkstemp's 0600";
}

TEST_F(SafeOutputTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
  fs::create_directory(dir / "elsewhere");
  write_text(dir / "elsewhere" / "real.wav", "old");
  fs::create_symlink("elsewhere/real.wav", dir / "link.wav");
  SafeOutput out;
  std::string error;
  ASSERT_TRUE(open_output(&out, at("link.wav"), {}, &error)) << error;
  // A rename works only within one file system and would replace the link itself, so the temporary
  // belongs beside the real file.
  EXPECT_EQ(fs::path(out.temp).parent_path(), fs::canonical(dir / "elsewhere"));
  std::fputs("new", out.file);
  ASSERT_TRUE(commit_output(&out, &error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(read_text(dir / "elsewhere" / "real.wav"), "new");
  EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{"real.wav"});
}

// Every refused destination: one line naming it and why, and the folder and the
// input exactly as they were.
TEST_F(SafeOutputTest, RefusedDestinations) {
  write_text(dir / "in.xm", "module");
  fs::create_directory(dir / "folder.wav");
  // Nothing reads this FIFO, so a plain blocking open for writing would hang the test instead of
  // failing it.
  ASSERT_EQ(mkfifo(at("fifo.wav").c_str(), 0644), 0);
  // The hard link has the input's inode under another name, so comparing paths, even resolved
  // ones, would not find the match.
  fs::create_hard_link(dir / "in.xm", dir / "hard.wav");
  fs::create_symlink("in.xm", dir / "soft.wav");
  fs::create_symlink("missing.wav", dir / "dangling.wav");
  struct Case {
    std::string name;
    std::string says;
  };
  const Case cases[] = {
      {at("folder.wav"), at("folder.wav") + ": is a folder"},
      {at("fifo.wav"), at("fifo.wav") + ": is a FIFO, not a regular file"},
      {"/dev/null", "/dev/null: is a device, not a regular file"},
      {at("dangling.wav"), at("dangling.wav") + ": is a symbolic link to a file that does not exist"},
      {at("no/such/out.wav"), at("no/such/out.wav") + ": cannot be written: No such file or directory"},
      {at("in.xm"), at("in.xm") + ": is also the input; the output must go to another file"},
      {at("hard.wav"), at("hard.wav") + ": is the same file as the input " + at("in.xm")},
      {at("soft.wav"), at("soft.wav") + ": is the same file as the input " + at("in.xm")},
  };
  // Listed after the last fixture is made, so a temporary left by a refused case shows up as an
  // extra name.
  std::set<std::string> before = names_in(dir);
  for (const Case& c : cases) {
    SafeOutput out;
    std::string error;
    EXPECT_FALSE(open_output(&out, c.name, {at("in.xm")}, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    EXPECT_EQ(out.file, nullptr);
    EXPECT_EQ(names_in(dir), before) << c.name;
  }
  EXPECT_EQ(read_text(dir / "in.xm"), "module");
  // When run as root, a rename onto /dev/null would succeed and turn the device into a regular
  // file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(SafeOutputTest, ReadOnlyFolderGivesTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; tests/tools/output_faults.sh mounts one";
  fs::create_directory(dir / "ro");
  write_text(dir / "ro" / "out.wav", "old");
  // Only the folder loses its write bit; out.wav itself stays writable. The refusal therefore
  // comes from not being able to make a new file beside it.
  chmod(at("ro").c_str(), 0555);
  SafeOutput out;
  std::string error;
  EXPECT_FALSE(open_output(&out, at("ro/out.wav"), {}, &error));
  EXPECT_EQ(error, at("ro/out.wav") + ": cannot be written: Permission denied");
  // Unlocked here because TearDown restores permissions on the top folder only and could not empty
  // this one.
  chmod(at("ro").c_str(), 0755);
  EXPECT_EQ(names_in(dir / "ro"), std::set<std::string>{"out.wav"});
}

TEST_F(SafeOutputTest, StandardOutputThatIsTheInputIsRefused) {
  write_text(dir / "in.xm", "module");
  int saved = dup(STDOUT_FILENO);
  // Opened as a shell does for ">>": nothing is truncated, so the input's text can still be
  // compared afterwards.
  int appended = open(at("in.xm").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appended, 0);
  // Text still buffered for the real standard output would otherwise be written into in.xm once
  // the descriptor is switched.
  std::fflush(stdout);
  dup2(appended, STDOUT_FILENO);
  SafeOutput out;
  std::string error;
  bool opened = open_output(&out, "-", {at("in.xm")}, &error);
  // Restored before the expectations, so that a failure message goes to the real standard output
  // and not into the input file.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(appended);
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, "standard output is the input " + at("in.xm") + "; the output must go to another file");
  EXPECT_EQ(read_text(dir / "in.xm"), "module");
}

// A child process with two outputs open and a helper running, stopped by sig.
// Reports the helper's process id through the pipe once all is set.
[[noreturn]] void interrupted_child(const fs::path& dir, int ready) {
  set_program_name("safe-output-test");
  // Called before the first output is opened, so no temporary exists while a signal would still
  // end the process without cleaning up.
  catch_interruptions();
  SafeOutput first, second;
  std::string error;
  // _exit skips the exit handlers and stdio buffers that the fork copied from the test process.
  // The parent then reads end of file instead of a process id and fails at once.
  if (!open_output(&first, (dir / "out.wav").string(), {}, &error)) _exit(3);
  if (!open_output(&second, (dir / "new.y4m").string(), {}, &error)) _exit(3);
  std::fputs("partial", first.file);
  std::fflush(first.file);
  // Sleeps far longer than the test takes, so the helper is gone afterwards only if it was
  // stopped.
  const char* args[] = {"sleep", "300", nullptr};
  int helper = 0;
  if (!spawn_helper("/bin/sleep", args, nullptr, &helper)) _exit(4);
  // The id doubles as the ready signal: the parent sends its signal only after reading it, when
  // both temporaries and the helper exist.
  if (write(ready, &helper, sizeof helper) != sizeof helper) _exit(5);
  for (;;) pause();
}

TEST_F(SafeOutputTest, EachSignalRemovesTheTemporariesAndStopsTheHelpers) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    write_text(dir / "out.wav", "old");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Both processes would otherwise hold a copy of the same unwritten output, which could then
    // appear twice.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      int err = open(at("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      // As a shell starts a program: every signal at its default.
      signal(SIGINT, SIG_DFL);
      // An ignored signal stays ignored across fork and exec. If the tests themselves ran under
      // nohup, the child would otherwise never end by SIGHUP and waitpid would block.
      signal(SIGHUP, SIG_DFL);
      interrupted_child(dir, fds[1]);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 rather than wait forever.
    close(fds[1]);
    int helper = 0;
    ASSERT_EQ(read(fds[0], &helper, sizeof helper), ssize_t(sizeof helper));
    close(fds[0]);
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig) << "ends by the signal itself: a shell sees 128 + " << sig;
    // The helper was killed and waited for by the child, so its id is free.
    EXPECT_EQ(kill(helper, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    std::string err = read_text(dir / "stderr.txt");
    // The captured messages lie in the same folder and would otherwise count as a leftover in the
    // listing below.
    fs::remove(dir / "stderr.txt");
    // sigabbrev_np gives the name without its prefix, "INT" for SIGINT, so the line reads "stopped
    // by SIGINT". The outputs are named in the order they were opened.
    EXPECT_EQ(err, std::string("safe-output-test: stopped by SIG") + sigabbrev_np(sig) + "; " + at("out.wav") + ", " +
                       at("new.y4m") + " were not written\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.wav"});
    EXPECT_EQ(read_text(dir / "out.wav"), "old");
  }
}

TEST_F(SafeOutputTest, SignalIgnoredFromTheStartStaysIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    // As nohup starts a program.
    signal(SIGHUP, SIG_IGN);
    // The same child as in the test above; only the inherited SIGHUP setting differs, and
    // catch_interruptions has to leave it alone.
    interrupted_child(dir, fds[1]);
  }
  close(fds[1]);
  int helper = 0;
  ASSERT_EQ(read(fds[0], &helper, sizeof helper), ssize_t(sizeof helper));
  close(fds[0]);
  // Both pending at once are taken lowest first: a caught SIGHUP would end it.
  ASSERT_EQ(kill(child, SIGHUP), 0);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // No out.wav was written beforehand here, so once both temporaries are gone nothing remains.
  EXPECT_TRUE(names_in(dir).empty());
}

}  // namespace
