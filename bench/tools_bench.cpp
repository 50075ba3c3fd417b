// Wall and CPU time of whole tool runs, side by side: every command given (by
// default the data generator and the mod tool's render of the show's module) runs
// once per round on each number of cores asked for, the rounds interleaved and
// each starting at another case, so that a shared machine's load falls on all
// alike; then the medians, least and most per case, with the load average.
// Run from the project root (the default commands read data/).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/whole_runs.h"
#include "shell/command_line.h"

namespace fs = std::filesystem;

// One command to time: its label and its words ({out} stands for a fresh,
// empty folder of its own for each run).
struct Command {
  std::string label;
  std::vector<std::string> words;
};

// One run's figures; wall below 0 when the command failed.
struct Timing {
  double wall = -1;
  double cpu = 0;
};

// The first `count` cores this process may run on.
static cpu_set_t first_cores(int32_t count) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
  for (int32_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; cpu++) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      taken++;
    }
  }
  return chosen;
}

// Runs the command on the given cores, its output thrown away, with {out} a new
// folder under scratch (removed afterwards).
static Timing run_once(const Command& command, int32_t cores, const fs::path& scratch) {
  Timing timing;
  fs::path out = scratch / "out";
  std::error_code ignored;
  fs::remove_all(out, ignored);
  fs::create_directory(out, ignored);
  std::vector<std::string> words = command.words;
  for (std::string& w : words) {
    size_t at = w.find("{out}");
    if (at != std::string::npos) w.replace(at, 5, out.string());
  }
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  cpu_set_t set = first_cores(cores);
  double start = monotonic_ms();
  pid_t pid = fork();
  if (pid == 0) {
    sched_setaffinity(0, sizeof set, &set);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return timing;
  double wall = (monotonic_ms() - start) / 1e3;
  fs::remove_all(out, ignored);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tools_bench: %s failed (status %d)\n", command.label.c_str(), status);
    return timing;
  }
  timing.wall = wall;
  timing.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return timing;
}

int main(int argc, char** argv) {
  CLI::App app{"Times whole runs of commands side by side, in interleaved rounds, on the numbers of cores "
               "asked for."};
  setup_command_line(app, "tools_bench");
  int rounds = 7;
  std::vector<int> core_counts;
  std::vector<std::string> specs;
  app.add_option("--runs", rounds, "interleaved rounds")->check(whole_number_from(1, 1000));
  app.add_option("--cores", core_counts, "run each command on the first N cores (repeatable; default all)")
      ->check(whole_number_from(1, CPU_SETSIZE));
  app.add_option("--program", specs,
                 "LABEL=COMMAND to time (words split at spaces; {out} is an empty folder of its own); the "
                 "default is quorvalen-showdata and quorvalen-mod render beside this program");
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;

  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  if (specs.empty()) {
    specs.push_back("showdata=" + (bin / "quorvalen-showdata").string() + " {out}");
    specs.push_back("render=" + (bin / "quorvalen-mod").string() + " render data/music.zik {out}/music.wav");
  }
  std::vector<Command> commands;
  for (const std::string& spec : specs) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "tools_bench: --program needs LABEL=COMMAND, not %s\n", spec.c_str());
      return 2;
    }
    commands.push_back(Command{spec.substr(0, eq), split_words(spec.substr(eq + 1))});
  }
  cpu_set_t allowed;
  int32_t all = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  if (core_counts.empty()) core_counts.push_back(all);

  std::string scratch_name = (fs::temp_directory_path() / "tools_bench.XXXXXX").string();
  if (mkdtemp(scratch_name.data()) == nullptr) {
    std::fprintf(stderr, "tools_bench: cannot make a temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  fs::path scratch = scratch_name;
  struct Case {
    size_t command;
    int32_t cores;
    std::vector<double> wall, cpu;
    int32_t failed = 0;
  };
  std::vector<Case> cases;
  for (size_t c = 0; c < commands.size(); c++) {
    for (int cores : core_counts) cases.push_back(Case{c, std::min<int32_t>(cores, all), {}, {}, 0});
  }
  double load_before[3] = {0, 0, 0}, load_after[3] = {0, 0, 0};
  getloadavg(load_before, 3);
  for (int round = 0; round < rounds; round++) {
    for (size_t k = 0; k < cases.size(); k++) {
      Case& c = cases[(k + size_t(round)) % cases.size()];
      Timing t = run_once(commands[c.command], c.cores, scratch);
      if (t.wall < 0) {
        c.failed++;
        continue;
      }
      c.wall.push_back(t.wall);
      c.cpu.push_back(t.cpu);
    }
  }
  getloadavg(load_after, 3);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  std::printf("%d interleaved rounds\n%-16s %5s %4s %11s %9s %9s %11s\n", rounds, "command", "cores", "ok",
              "wall", "min", "max", "cpu");
  int result = 0;
  for (const Case& c : cases) {
    double lo = c.wall.empty() ? -1 : *std::min_element(c.wall.begin(), c.wall.end());
    double hi = c.wall.empty() ? -1 : *std::max_element(c.wall.begin(), c.wall.end());
    std::printf("%-16s %5d %4zu %8.1f ms %9.1f %9.1f %8.1f ms\n", commands[c.command].label.c_str(), c.cores,
                c.wall.size(), median(c.wall) * 1e3, lo * 1e3, hi * 1e3, median(c.cpu) * 1e3);
    if (c.failed > 0) result = 1;
  }
  std::printf("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f\n", load_before[0], load_before[1],
              load_before[2], load_after[0], load_after[1], load_after[2]);
  return result;
}
