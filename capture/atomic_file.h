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
// one's own; another user's file that one may write is then written over in place, as the
// shell's '>' would, but only once the whole file is made and the space for it reserved
// (where the file system can reserve it), so a failure before then leaves the old file as it
// was. It is opened for that at once, so whatever the kernel refuses (a file of another user
// in a sticky folder that fs.protected_regular guards) is refused before anything is made.
//
// A symlink is followed, however many links deep, and its target is replaced (the link stays
// a link). An existing file keeps its mode (set-id and sticky bits too, or warning() says why
// not) and, where the system allows, its owner and group; one that may not be written is
// refused, as the shell's '>' would refuse it. A new file gets 0666 less the umask. A device
// or pipe (/dev/null, a FIFO, /dev/stdout on a pipe) is written straight, as it cannot be
// replaced.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "capture/signal_cleanup.h"

namespace capture {

// Whether the path leads to something other than a file or a folder: a pipe, a device.
bool names_a_pipe_or_device(const std::string& path);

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
  // Whether commit() writes over the existing file in place rather than renaming.
  bool in_place() const { return in_place_fd_ >= 0; }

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
  bool commit_in_place();
  void keep_special_bits(int fd);
  void remove_temporary();
  void fail_errno();

  std::string path_;    // as the user named it, for messages
  std::string target_;  // the file that is replaced: path_ with its symlinks followed
  std::string name_;    // target_'s name in its folder
  std::string temp_;    // the temporary file's name there; empty when writing straight
  std::string error_;
  std::string warning_;
  mode_t mode_ = 0;  // an existing file's mode, kept
  TrackedPath tracked_;
  int folder_fd_ = -1;    // target_'s folder
  int fd_ = -1;           // the temporary file, or the device or pipe written straight
  int in_place_fd_ = -1;  // the existing file, when it is written over in place
  bool committed_ = false;
};

}  // namespace capture
