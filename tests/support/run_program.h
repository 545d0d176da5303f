#pragma once
// Runs one of the built programs with arguments and gathers its exit status and output.

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// argv[0] is the program's path. Standard input is /dev/null.
ProgramResult run_program(const std::vector<std::string>& argv);

// A fresh, empty directory under the system's temporary directory, removed with its files
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

}  // namespace testing_support
