// Where the show's data is looked for when no folder is given: the environment,
// the current folder, the installed place beside the program, the build tree.
#pragma once
#include <string>

// The outcome of a search: the first folder that holds the file looked for, and
// every place looked at, in order.
struct DataSearch {
  std::string folder;  // empty when no place holds the file
  std::string tried;   // the places, separated by ", "
};

// True when folder holds a regular file called file_name.
bool folder_holds(const std::string& folder, const char* file_name);
// The folder of the running program (from /proc/self/exe); empty when unknown.
std::string program_folder();
// Looks for the folder that holds file_name, in this order: $QUORVALEN_DATA; data
// in the current folder; installed_data_from_bin under program_dir; data beside the
// build tree's bin folder (program_dir/../data). Places that do not exist or lack
// the file are passed over; program_dir may be empty (then only the first two).
DataSearch find_data_folder(const char* file_name, const std::string& program_dir);
