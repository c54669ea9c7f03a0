// Output files are written under a temporary name beside their target and
// renamed over it only when every write and the close succeeded, so a
// failed run never leaves a partial file or destroys an existing one.
//
// A target that is a device, a FIFO or a socket is not a file to replace:
// it is opened and written in place, as a plain create would; so is a name
// that reaches its file through /proc (/dev/stdout, /dev/fd/N), whatever
// that file is. Any other symbolic link is followed as the kernel follows
// it for a plain open, and the file it names is replaced; the link stays.
// A replaced file keeps its permission bits, and for root its owner.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class SafeOutputFile {
public:
  explicit SafeOutputFile(const std::string &target);
  ~SafeOutputFile(); // an uncommitted temporary is removed
  SafeOutputFile(const SafeOutputFile &) = delete;
  SafeOutputFile &operator=(const SafeOutputFile &) = delete;

  // Creates the temporary file (or opens a special file in place); false
  // (with errno set) when it cannot. A directory gives EISDIR.
  bool open();
  // The open file, for callers that format with stdio.
  std::FILE *stream() { return cStream; }
  // Writes all bytes; a short write marks the file as failed.
  bool write(const void *bytes, std::size_t count);
  bool write(const std::string &text) {
    return write(text.data(), text.size());
  }
  // Flushes and closes the file without replacing the target yet, so that
  // several outputs can all be complete before any of them replaces its
  // target. False when any write or the close failed; the temporary is
  // then gone.
  bool close();
  // Closes (unless close() was called) and renames over the target. False
  // when any write, the close or the rename failed; the target is then
  // left as it was.
  bool commit();
  // Drops the temporary without touching the target.
  void discard();

  const std::string &target() const { return cTarget; }

private:
  std::string cTarget;
  std::string cReplaced; // the file the rename replaces: links followed
  std::string cTempName; // empty when writing in place
  std::FILE *cStream = nullptr;
  int cSlot = -1; // entry in the table of live temporaries, or -1
  bool cFailed = false;
  bool cClosed = false; // close() succeeded; only the rename is left
};

// Writes target through a SafeOutputFile: fill writes the contents and
// gives false after a failure it has reported itself. A file that cannot
// be opened or completed is reported as an error with openFailed or
// writeFailed. 1 when target was replaced; 0 leaves it as it was.
int writeOutputAtomically(const std::string &target, const std::string &context,
                          const std::string &openFailed,
                          const std::string &writeFailed,
                          const std::function<bool(SafeOutputFile &)> &fill);

struct OutputTarget {
  std::string cName;
  std::string cOpenFailed;  // reported when it cannot be opened
  std::string cWriteFailed; // reported when it cannot be completed
};
// The same for a set of files that belong together: all are opened in
// order, filled, and closed before any replaces its target, so a failure
// leaves every old file as it was.
int writeOutputsAtomically(
    const std::vector<OutputTarget> &targets, const std::string &context,
    const std::function<bool(std::deque<SafeOutputFile> &)> &fill);

// One-shot form: the whole contents at once.
bool writeFileAtomically(const std::string &target, const std::string &bytes);

// Whether target is written in place rather than replaced: a device, FIFO,
// socket or /proc name, which can be written only once per run.
bool writtenInPlace(const std::string &target);

// Installs handler for each of signals that is not ignored (a signal the
// program was started with ignored stays ignored); while it runs, all of
// signals are held back.
void handleSignalsUnlessIgnored(std::initializer_list<int> signals,
                                void (*handler)(int));

// Makes SIGTERM, SIGINT, SIGHUP and SIGPIPE remove the temporaries open at
// that moment before the program ends as killed by the signal, and ignores
// SIGXFSZ so that a write past the file-size limit fails as a write. Call
// once from main; a signal the program was started with ignored stays
// ignored.
void removeTemporariesOnSignals();
