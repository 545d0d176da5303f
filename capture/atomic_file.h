#pragma once
// A file that appears whole or not at all. Bytes go to a temporary file with a short hidden
// name (".osmer-XXXXXX") in the target's folder; commit() renames it into place. The folder is
// held open from the start and every step (the temporary file, its removal, the rename) goes
// through that handle, so a folder renamed meanwhile is no trouble. A failure removes the
// temporary file at once, so a full disk is freed for the other files being written;
// destroyed before commit(), or ended by a signal, it is removed too, so an error part-way
// through leaves nothing behind (see signal_cleanup.h). Large files are written as they are
// made, so memory does not grow with them. What can be checked at once is checked when the
// file is opened, before anything is made: the folder, the name's length, the file's mode,
// and whether the rename may replace the file.
//
// In a sticky folder (/tmp) a rename may replace only a file of one's own, or in a folder of
// one's own. Another user's file there is refused at once, before anything is made: written
// over in place instead, it would be left half old and half new by a signal or a full disk.
//
// A symlink is followed, however many links deep, and its target is replaced (the link stays
// a link), but as the kernel follows links for the shell's '>' (fs.protected_symlinks): a
// link in a sticky folder that anyone may write to is followed only when it is one's own or
// the folder owner's, else the file is refused at once. /dev/stdout and /dev/stderr lead to
// the standard output and error the program was given, even once the libraries' standard
// error goes elsewhere (library_output.h). An existing file keeps its mode (set-id and sticky
// bits too, or warning() says why not) and, where the system allows, its owner and group; one
// that may not be written is refused, as the shell's '>' would refuse it. A new file gets
// 0666 less the umask. A device or pipe (/dev/null, a FIFO, /dev/stdout on a pipe) is written
// straight, as it cannot be replaced.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "capture/signal_cleanup.h"

namespace capture {

// Where a path's links lead, followed as the kernel would for '>'.
struct Followed {
  std::string path;     // what the last link leads to: a file that may not exist yet
  bool magic = false;   // path is a descriptor's link in /proc whose text is no path
  std::string refusal;  // why the links may not be followed (then path is empty)
};
Followed follow_links(std::string path);

// Whether the path leads to something other than a file or a folder: a pipe, a device.
bool names_a_pipe_or_device(const std::string& path);

// Whether the path leads to the pipe, device or file open as fd and would be written into it
// (not replaced): /dev/stderr, say, while fd is standard error.
bool written_straight_into(const std::string& path, int fd);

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
  // Whether the bytes can be gone back to (a file, or a device that seeks): false for a pipe.
  bool seekable() const;
  // Marks the file as failed with a reason of the caller's (an encoder's error, say); the
  // temporary file is removed at once.
  void fail(std::string_view reason);

  // Closes the file and renames it into place; false (and error() set) on failure.
  bool commit();
  // After commit(): what of the file's old mode could not be kept, or empty.
  const std::string& warning() const { return warning_; }

 private:
  bool open_folder();
  void open_temporary();
  void open_straight(int flags);
  bool name_fits();
  bool rename_may_replace(const struct stat& existing) const;
  void keep_special_bits(int fd);
  void remove_temporary();
  void fail_errno();

  std::string path_;    // as the user named it, for messages
  std::string target_;  // path_ with its links followed: the file replaced or written
  std::string name_;    // target_'s name in its folder
  std::string temp_;    // the temporary file's name there; empty when writing straight
  std::string error_;
  std::string warning_;
  mode_t mode_ = 0;  // an existing file's mode, kept
  TrackedPath tracked_;
  int folder_fd_ = -1;  // target_'s folder
  int fd_ = -1;         // the temporary file, or the device or pipe written straight
  bool committed_ = false;
};

}  // namespace capture
