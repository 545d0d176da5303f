#pragma once
// A file that appears whole or not at all. Bytes go to a temporary file beside the target;
// commit() renames it into place. Destroyed before commit(), it removes the temporary file,
// so an error part-way through leaves nothing behind. Large files are written as they are
// made, so memory does not grow with them.

#include <string>
#include <string_view>

namespace capture {

class AtomicFile {
 public:
  // Opens the temporary file; ok() says whether that worked.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return error_.empty(); }
  // "cannot write 'PATH': reason", once anything has failed; empty while all is well.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Appends bytes; false (and error() set) if they could not be written.
  bool write(std::string_view bytes);
  // The open descriptor, for libraries that write on their own; -1 after a failure.
  int fd() const { return fd_; }
  // Marks the file as failed with a reason of the caller's (an encoder's error, say).
  void fail(std::string_view reason);

  // Closes the file and renames it into place; false (and error() set) on failure.
  bool commit();

 private:
  void fail_errno();

  std::string path_;
  std::string temp_;
  std::string error_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace capture
