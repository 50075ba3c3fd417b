// Looking for the show's data folder: a fixed order of places, the first one that
// holds the file looked for wins, and every place looked at is kept for the report.
#include "shell/data_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shell/command_line.h"

bool folder_holds(const std::string& folder, const char* file_name) {
  struct stat info {};
  std::string path = folder + "/" + file_name;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string program_folder() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Notes one place as tried and makes it the answer when it holds the file.
static void look_in(DataSearch* search, const std::string& folder, const char* file_name) {
  if (!search->folder.empty() || folder.empty()) return;
  if (!search->tried.empty()) search->tried += ", ";
  search->tried += folder;
  if (folder_holds(folder, file_name)) search->folder = folder;
}

DataSearch find_data_folder(const char* file_name, const std::string& program_dir) {
  DataSearch search;
  const char* from_environment = std::getenv("QUORVALEN_DATA");
  if (from_environment != nullptr && from_environment[0] != 0) {
    look_in(&search, from_environment, file_name);
    if (search.folder.empty()) search.tried += " ($QUORVALEN_DATA)";
  }
  look_in(&search, "data", file_name);
  if (!program_dir.empty()) {
    namespace fs = std::filesystem;
    fs::path bin(program_dir);
    look_in(&search, (bin / installed_data_from_bin).lexically_normal().string(), file_name);
    look_in(&search, (bin / ".." / "data").lexically_normal().string(), file_name);
  }
  return search;
}
