#pragma once
// Runs one of the built programs with arguments and gathers its exit status and output.

#include <cstdint>
#include <optional>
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

// The full path of a program found on PATH (or on /usr/bin:/bin when PATH is unset).
std::optional<std::string> find_on_path(const std::string& name);

// A file's contents; empty when it cannot be read.
std::string read_file(const std::string& path);
std::vector<std::uint8_t> read_bytes(const std::string& path);

// Replaces the file's contents; a write that fails is a test failure.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
