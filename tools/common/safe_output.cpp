// Outputs written through temporaries beside their destinations, and the
// interruption handler that removes the temporaries in progress: the
// OutputRegistry record, which the handler reads from whatever thread it runs on.
#include "tools/common/safe_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shell/messages.h"

namespace {

const int32_t max_temporaries = 16;
const int32_t max_helpers = 4;
// What the handler prints of a destination's name (escaped beforehand).
const size_t shown_bytes = 256;

struct TempEntry {
  char path[PATH_MAX];
  char shown[shown_bytes];  // the destination's name, escaped; empty for a scratch file
  volatile sig_atomic_t live;
};

// The temporaries and helpers in progress. Only the thread that opens outputs
// changes them, with the three signals blocked on it and `changing` raised;
// the handler raises `handling` and waits while `changing` is up. Both flags are
// read and written sequentially consistent, as the two-sided handshake needs:
// either the handler sees the change under way and waits for it, or the
// changing thread sees the handler and stops there.
struct OutputRegistry {
  TempEntry temps[max_temporaries];
  volatile pid_t helpers[max_helpers];  // 0: free
  std::atomic<int32_t> changing{0};
  std::atomic<int32_t> handling{0};
};

OutputRegistry registry;

const int caught_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the caught signals on this thread and raises `changing`; stops for
// good when the handler is already at work (it ends the process).
void begin_change(sigset_t* saved) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : caught_signals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, saved);
  registry.changing.store(1);
  if (registry.handling.load() != 0) {
    registry.changing.store(0);
    pthread_sigmask(SIG_SETMASK, saved, nullptr);
    for (;;) pause();
  }
}

void end_change(const sigset_t* saved) {
  registry.changing.store(0);
  pthread_sigmask(SIG_SETMASK, saved, nullptr);
}

// ---- the handler: async-signal-safe calls only ----

void put(char* line, size_t* used, size_t room, const char* text) {
  while (*text != 0 && *used + 1 < room) line[(*used)++] = *text++;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "a signal";
}

// "program: stopped by SIGINT; a, b were not written"
void write_stop_line(int sig) {
  char line[2048];
  size_t used = 0;
  put(line, &used, sizeof line, program_name());
  put(line, &used, sizeof line, ": stopped by ");
  put(line, &used, sizeof line, signal_name(sig));
  int32_t named = 0;
  for (TempEntry& entry : registry.temps) {
    if (entry.live == 0 || entry.shown[0] == 0) continue;
    put(line, &used, sizeof line, named == 0 ? "; " : ", ");
    put(line, &used, sizeof line, entry.shown);
    named++;
  }
  if (named > 0) put(line, &used, sizeof line, named == 1 ? " was not written" : " were not written");
  line[used++] = '\n';
  for (size_t done = 0; done < used;) {
    ssize_t n = write(STDERR_FILENO, line + done, used - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

void on_interruption(int sig) {
  int saved_errno = errno;
  int32_t expected = 0;
  if (!registry.handling.compare_exchange_strong(expected, 1)) {
    // Another thread is ending the process.
    errno = saved_errno;
    return;
  }
  // A change under way takes microseconds; the bound keeps a stuck one from
  // holding the end.
  for (int32_t waited = 0; registry.changing.load() != 0 && waited < 5000; waited++) {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  // The helpers first, so that none writes a file again once it is removed.
  for (volatile pid_t& helper : registry.helpers) {
    if (helper > 0) kill(-helper, SIGKILL);
  }
  for (volatile pid_t& helper : registry.helpers) {
    if (helper > 0) waitpid(helper, nullptr, 0);
  }
  for (TempEntry& entry : registry.temps) {
    if (entry.live != 0) unlink(entry.path);
  }
  write_stop_line(sig);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  // Delivered once the handler returns and the signal is unblocked again.
  raise(sig);
}

// ---- opening and closing ----

struct Place {
  std::string folder;  // with its trailing '/', or empty for the current folder
  std::string stem;    // the name without its ending
  std::string ending;  // from the last '.', or empty
};

Place place_of(const std::string& path) {
  Place place;
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  place.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0 && base.size() - dot <= 16) {
    place.ending = base.substr(dot);
    base.resize(dot);
  }
  place.stem = base;
  return place;
}

// Makes ".STEM-XXXXXX.ENDING" in the folder and enters it into the registry;
// false with errno set.
bool make_temporary(SafeOutput* out, const Place& place, const std::string& shown) {
  // Within a name's 255 bytes whatever the stem's length.
  std::string stem = place.stem.substr(0, 255 - 8 - place.ending.size());
  std::string pattern = place.folder + "." + stem + "-XXXXXX" + place.ending;
  if (pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  char path[PATH_MAX];
  std::memcpy(path, pattern.c_str(), pattern.size() + 1);
  sigset_t saved;
  begin_change(&saved);
  int32_t slot = -1;
  for (int32_t i = 0; i < max_temporaries && slot < 0; i++) {
    if (registry.temps[i].live == 0) slot = i;
  }
  int fd = slot < 0 ? -1 : mkostemps(path, int(place.ending.size()), O_CLOEXEC);
  int made_errno = slot < 0 ? EMFILE : errno;
  if (fd >= 0) {
    TempEntry& entry = registry.temps[slot];
    std::memcpy(entry.path, path, std::strlen(path) + 1);
    size_t shown_size = shown.size() < shown_bytes - 1 ? shown.size() : shown_bytes - 1;
    std::memcpy(entry.shown, shown.data(), shown_size);
    entry.shown[shown_size] = 0;
    entry.live = 1;
  }
  end_change(&saved);
  if (fd < 0) {
    errno = made_errno;
    return false;
  }
  out->temp = path;
  out->slot = slot;
  out->file = fdopen(fd, "wb");
  if (out->file == nullptr) {
    int open_errno = errno;
    close(fd);
    abandon_output(out);
    errno = open_errno;
    return false;
  }
  return true;
}

// Leaves the registry entry of a temporary that is gone (renamed or removed).
void forget_temporary(SafeOutput* out) {
  if (out->slot >= 0) registry.temps[out->slot].live = 0;
  out->slot = -1;
  out->temp.clear();
}

// 0666 less the umask, read where no other thread's new file can catch it at 0.
mode_t new_file_mode() {
  mode_t mask = 022;
  bool known = false;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned value = 0;
    while (!known && std::fgets(line, sizeof line, status)) known = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    mask = mode_t(value);
  }
  if (!known) {
    mask = umask(0);
    umask(mask);
  }
  return 0666 & ~mask;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

// The input that is the same file as st, or null.
const std::string* same_input(const struct stat& st, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat in;
    if (stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) return &input;
  }
  return nullptr;
}

std::string same_file_line(const std::string& name, const std::string& input) {
  if (name == input) return name + ": is also the input; the output must go to another file";
  return name + ": is the same file as the input " + input + "; the output must go to another file";
}

}  // namespace

bool open_output(SafeOutput* out, const std::string& name, const std::vector<std::string>& inputs,
                 std::string* error) {
  *out = SafeOutput();
  out->name = name;
  struct stat st;
  if (name == "-") {
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      if (const std::string* input = same_input(st, inputs)) {
        *error = "standard output is the input " + *input + "; the output must go to another file";
        return false;
      }
    }
    out->file = stdout;
    return true;
  }
  std::string target = name;
  bool exists = stat(name.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    *error = file_failure(name, "cannot be written", errno);
    return false;
  }
  struct stat link;
  if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (!exists) {
      *error = name + ": is a symbolic link to a file that does not exist";
      return false;
    }
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
      *error = file_failure(name, "cannot be written", errno);
      return false;
    }
    target = resolved;
    std::free(resolved);
  }
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      *error = name + ": " + kind_of(st.st_mode);
      return false;
    }
    if (const std::string* input = same_input(st, inputs)) {
      *error = same_file_line(name, *input);
      return false;
    }
  }
  out->target = target;
  if (!make_temporary(out, place_of(target), escape_controls(name))) {
    *error = file_failure(name, "cannot be written", errno);
    out->target.clear();
    return false;
  }
  int fd = fileno(out->file);
  if (exists) {
    // The new file takes the old one's place as it was: owner (when allowed) and mode.
    // A user may not give a file away: then the new one is the tool's user's.
    int owned = fchown(fd, st.st_uid, st.st_gid);
    (void)owned;
    fchmod(fd, st.st_mode & 0777);
  } else {
    fchmod(fd, new_file_mode());
  }
  return true;
}

bool open_scratch(SafeOutput* out, const std::string& beside, const char* ending, std::string* error) {
  *out = SafeOutput();
  out->name = beside;
  Place place = place_of(beside);
  place.ending = std::string(".") + ending;
  if (!make_temporary(out, place, "")) {
    *error = file_failure(beside, "cannot be written (a scratch file beside it)", errno);
    return false;
  }
  return true;
}

std::string write_failure(const SafeOutput& out, int error_number) {
  return file_failure(out.name == "-" ? std::string("standard output") : out.name, "cannot be written",
                      error_number);
}

bool flush_output(SafeOutput* out, std::string* error) {
  errno = 0;
  bool ok = out->file != nullptr && std::fflush(out->file) == 0;
  if (ok && std::ferror(out->file)) {
    // A write failed before and its reason is gone.
    ok = false;
    errno = EIO;
  }
  if (ok && out->file != stdout) ok = fsync(fileno(out->file)) == 0;
  if (!ok) *error = write_failure(*out, errno != 0 ? errno : EBADF);
  return ok;
}

bool commit_output(SafeOutput* out, std::string* error) {
  if (out->file == nullptr) {
    *error = out->name + ": cannot be written: it is not open";
    return false;
  }
  if (out->file == stdout) {
    out->file = nullptr;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      *error = write_failure(*out, errno);
      return false;
    }
    return true;
  }
  bool ok = flush_output(out, error);
  int failed_errno = errno;
  if (std::fclose(out->file) != 0 && ok) {
    ok = false;
    failed_errno = errno;
  }
  out->file = nullptr;
  if (ok) {
    sigset_t saved;
    begin_change(&saved);
    ok = std::rename(out->temp.c_str(), out->target.c_str()) == 0;
    failed_errno = errno;
    if (ok) forget_temporary(out);
    end_change(&saved);
  }
  if (!ok) {
    *error = write_failure(*out, failed_errno);
    abandon_output(out);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  Place place = place_of(out->target);
  int folder = open(place.folder.empty() ? "." : place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void abandon_output(SafeOutput* out) {
  if (out->file != nullptr && out->file != stdout) std::fclose(out->file);
  out->file = nullptr;
  if (out->slot < 0) return;
  sigset_t saved;
  begin_change(&saved);
  unlink(out->temp.c_str());
  forget_temporary(out);
  end_change(&saved);
}

void catch_interruptions() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  for (int sig : caught_signals) sigaddset(&action.sa_mask, sig);
  for (int sig : caught_signals) {
    // A signal ignored from the start stays ignored: under nohup a hang-up must
    // not end the tool, nor a Ctrl-C one started in the background by a script.
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

bool spawn_helper(const char* program, const char* const* args, const posix_spawn_file_actions_t* actions,
                  int* pid) {
  extern char** environ;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Our ignored SIGPIPE (a dead pipe is a failed write here) is not the
  // helper's; the caught signals are back to their defaults by exec, and those
  // ignored from the start (nohup) stay ignored.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  sigset_t saved;
  begin_change(&saved);
  int32_t slot = -1;
  for (int32_t i = 0; i < max_helpers && slot < 0; i++) {
    if (registry.helpers[i] == 0) slot = i;
  }
  pid_t child = 0;
  int failed = slot < 0 ? EAGAIN
                        : posix_spawn(&child, program, actions, &attributes, const_cast<char* const*>(args), environ);
  if (failed == 0) registry.helpers[slot] = child;
  end_change(&saved);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    errno = failed;
    return false;
  }
  *pid = child;
  return true;
}

int wait_helper(int pid) {
  // Waited for without reaping first: while it is in the registry, its process
  // id cannot go to another process.
  siginfo_t info;
  int got;
  do {
    got = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
  } while (got != 0 && errno == EINTR);
  sigset_t saved;
  begin_change(&saved);
  for (volatile pid_t& helper : registry.helpers) {
    if (helper == pid) helper = 0;
  }
  int status = 0;
  pid_t reaped = waitpid(pid, &status, 0);
  end_change(&saved);
  return reaped == pid ? status : -1;
}
