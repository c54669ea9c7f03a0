#include "SafeFile.h"

#include "Messages.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace {

// Temporaries not yet committed or discarded, in a fixed table that a
// signal handler can walk: it may neither lock nor allocate. A fatal error
// ends the program through exit() without unwinding, and a signal ends it
// anywhere; in both cases the table says what to remove, so no partial
// file stays behind. A slot's name is written before the slot counts as
// live, and the atomic store keeps the compiler from moving the name's
// bytes past it, so the handler never reads half a name.
struct LiveTemporary {
  std::atomic<bool> live;
  char name[PATH_MAX];
};
static_assert(std::atomic<bool>::is_always_lock_free,
              "a signal handler reads the slot states");

// Far more than any program holds at once (the linker: output and map).
constexpr int kLiveTemporarySlots = 16;
LiveTemporary gLiveTemporaries[kLiveTemporarySlots];

// -1 when no slot is free or the name cannot be held; the file is then
// still removed by its owner, only not after exit() or a signal.
int enterLiveTemporary(const std::string &name) {
  if (name.size() >= sizeof gLiveTemporaries[0].name)
    return -1;
  for (int slot = 0; slot < kLiveTemporarySlots; ++slot) {
    LiveTemporary &entry = gLiveTemporaries[slot];
    if (entry.live.load())
      continue;
    std::memcpy(entry.name, name.c_str(), name.size() + 1);
    entry.live.store(true);
    return slot;
  }
  return -1;
}

void dropLiveTemporary(int slot) {
  if (slot >= 0)
    gLiveTemporaries[slot].live.store(false);
}

// Async-signal-safe: atomic loads and unlink only. A slot still live names
// either the temporary or, between a rename or an unlink and the drop that
// follows it, a name no longer there, which unlink then does not find.
void removeLiveTemporaries() {
  for (LiveTemporary &entry : gLiveTemporaries)
    if (entry.live.load())
      unlink(entry.name);
}

extern "C" void removeTemporariesAndDie(int signal) {
  removeLiveTemporaries();
  // The signal stays blocked until the handler returns, and then ends the
  // program the way it would have without the handler.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Up to and including the last '/'; empty for a bare name.
std::string directoryOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether the symbolic link at path is one of /proc's: /dev/stdout,
// /dev/fd/N and /proc/<pid>/fd/N lead there. Its text ("pipe:[N]", "<path>
// (deleted)") names no file; only the kernel can follow it.
bool isProcLink(const std::string &path) {
#ifdef __linux__
  constexpr long kProcFileSystem = 0x9fa0;
  const std::string directory = directoryOf(path);
  struct statfs fileSystem;
  return statfs(directory.empty() ? "." : directory.c_str(), &fileSystem) ==
             0 &&
         static_cast<long>(fileSystem.f_type) == kProcFileSystem;
#else
  (void)path;
  return false;
#endif
}

// Whether the kernel would follow the link at path, whose lstat is link,
// for a create through it. With protected links on, a link in a sticky
// directory that others may write is followed only by its owner or when
// the directory's owner made it.
bool kernelFollowsForCreate(const std::string &path, const struct stat &link) {
  int fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  char setting = '0';
  const bool known = read(fd, &setting, 1) == 1;
  ::close(fd);
  if (!known || setting == '0')
    return true;
  const std::string directory = directoryOf(path);
  struct stat parent;
  if (stat(directory.empty() ? "." : directory.c_str(), &parent) != 0)
    return false;
  return (parent.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
         link.st_uid == geteuid() || link.st_uid == parent.st_uid;
}

// The name a plain create would end up writing: symbolic links followed
// (also a dangling one, whose file a create would make), and whether the
// kernel follows each of them for a create. False with errno set for a
// loop or a link that cannot be read. A chain that reaches a link of /proc
// stops there with throughProc set: the target is then written through
// its own name.
bool followLinks(std::string path, std::string &resolved, bool &throughProc,
                 bool &kernelFollows) {
  throughProc = false;
  kernelFollows = true;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      resolved = path;
      return true;
    }
    if (isProcLink(path)) {
      throughProc = true;
      resolved = path;
      return true;
    }
    kernelFollows = kernelFollows && kernelFollowsForCreate(path, status);
    char text[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    if (length < 0)
      return false;
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof text) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    const std::string target(text, static_cast<std::size_t>(length));
    path = target[0] == '/' ? target : directoryOf(path) + target;
  }
  errno = ELOOP;
  return false;
}

// Whether a plain open of target reaches resolved, the name its links'
// text leads to: the kernel may refuse a link (a loop, a protected link)
// that the text alone would follow. A dangling link's file is made by a
// create when the kernel follows every link on the way. False with errno
// set when it would not.
bool kernelReaches(const std::string &target, const std::string &resolved,
                   bool kernelFollows) {
#ifdef O_PATH
  const int fd = ::open(target.c_str(), O_PATH | O_CLOEXEC);
#else
  const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) {
    if (errno == ENOENT && !kernelFollows)
      errno = EACCES;
    return errno == ENOENT;
  }
  struct stat reached, named;
  const bool same =
      fstat(fd, &reached) == 0 && stat(resolved.c_str(), &named) == 0 &&
      reached.st_dev == named.st_dev && reached.st_ino == named.st_ino;
  ::close(fd);
  if (!same)
    errno = EACCES;
  return same;
}

// A stream over the descriptor; null (with fd closed and errno kept) when
// fd is -1 or no stream can be made.
std::FILE *streamOver(int fd) {
  std::FILE *stream = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (stream == nullptr && fd >= 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

// Opens a device, FIFO, socket or /proc name for writing in place.
std::FILE *openInPlace(const std::string &name) {
  return streamOver(
      ::open(name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
}

// A short name, so that any name the file system takes as a target also
// leaves room for its temporary; created exclusively, so a clash is only
// a retry.
std::string temporaryNameIn(const std::string &directory) {
  static std::mt19937_64 random(
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(getpid()) << 40));
  const char kDigits[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = directory + ".orv";
  for (std::uint64_t i = 0, x = random(); i < 8; ++i, x /= 62)
    name += kDigits[x % 62];
  return name;
}

// As truncating the file in place would: its permission bits stay, and its
// owner and group when root (who alone may give them) writes it. Where the
// file system has no owners or modes to give, the temporary keeps its own.
void keepOwnerAndMode(int fd, const struct stat &replaced) {
  if (geteuid() == 0) {
    const int owned = fchown(fd, replaced.st_uid, replaced.st_gid);
    (void)owned;
  }
  const int moded = fchmod(fd, replaced.st_mode & 0777);
  (void)moded;
}

} // namespace

SafeOutputFile::SafeOutputFile(const std::string &target) : cTarget(target) {}

SafeOutputFile::~SafeOutputFile() { discard(); }

bool SafeOutputFile::open() {
  static const bool removedAtExit = (std::atexit(removeLiveTemporaries), true);
  (void)removedAtExit;
  discard();
  cFailed = false;
  bool throughProc = false, kernelFollows = true;
  if (!followLinks(cTarget, cReplaced, throughProc, kernelFollows))
    return false;
  // The descriptor behind a /proc name belongs to whoever handed it over;
  // replacing its file would leave that descriptor on a deleted one.
  if (throughProc) {
    cStream = openInPlace(cTarget);
    return cStream != nullptr;
  }
  if (cReplaced != cTarget && !kernelReaches(cTarget, cReplaced, kernelFollows))
    return false;
  struct stat status;
  const bool replacing = stat(cReplaced.c_str(), &status) == 0;
  if (replacing) {
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return false;
    }
    // A device, FIFO or socket is written, not replaced.
    if (!S_ISREG(status.st_mode)) {
      cStream = openInPlace(cReplaced);
      return cStream != nullptr;
    }
    // A plain create fails on an existing file the user may not write, so
    // a read-only target is refused rather than replaced by the rename.
    if (access(cReplaced.c_str(), W_OK) != 0)
      return false;
  } else if (errno != ENOENT) {
    return false;
  }

  // The kernel gives a new file the mode a plain create would: 0666 less
  // the umask, read from no shared state. A replaced file's own mode (and,
  // for root, its owner) is given to the temporary below.
  const std::string directory = directoryOf(cReplaced);
  // Entered in the table before it is created, so that a signal at any
  // moment finds every file made; only a name clash (all but impossible with
  // the random part) meeting a signal in that instant could remove another's.
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    cTempName = temporaryNameIn(directory);
    cSlot = enterLiveTemporary(cTempName);
    fd = ::open(cTempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                0666);
    if (fd < 0) {
      dropLiveTemporary(cSlot);
      cSlot = -1;
      cTempName.clear();
      if (errno != EEXIST)
        return false;
    }
  }
  if (fd < 0)
    return false;
  if (replacing)
    keepOwnerAndMode(fd, status);
  cStream = streamOver(fd);
  if (cStream == nullptr)
    discard();
  return cStream != nullptr;
}

bool SafeOutputFile::write(const void *bytes, std::size_t count) {
  if (cStream == nullptr || cFailed)
    return false;
  if (count != 0 && std::fwrite(bytes, 1, count, cStream) != count)
    cFailed = true;
  return !cFailed;
}

bool SafeOutputFile::close() {
  if (cStream == nullptr)
    return false;
  bool ok = !cFailed && std::fflush(cStream) == 0 && !std::ferror(cStream);
  int saved = errno;
  if (std::fclose(cStream) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  cStream = nullptr;
  cClosed = ok;
  if (!ok) {
    discard();
    errno = saved != 0 ? saved : EIO;
  }
  return ok;
}

bool SafeOutputFile::commit() {
  if (!cClosed && !close())
    return false;
  cClosed = false;
  // A file written in place has no temporary to rename.
  if (!cTempName.empty() &&
      std::rename(cTempName.c_str(), cReplaced.c_str()) != 0) {
    discard();
    return false;
  }
  dropLiveTemporary(cSlot);
  cSlot = -1;
  cTempName.clear();
  return true;
}

// Keeps errno: it tells why the file is dropped.
void SafeOutputFile::discard() {
  const int saved = errno;
  if (cStream != nullptr) {
    std::fclose(cStream);
    cStream = nullptr;
  }
  cClosed = false;
  if (!cTempName.empty())
    unlink(cTempName.c_str());
  dropLiveTemporary(cSlot);
  cSlot = -1;
  cTempName.clear();
  errno = saved;
}

int writeOutputAtomically(const std::string &target, const std::string &context,
                          const std::string &openFailed,
                          const std::string &writeFailed,
                          const std::function<bool(SafeOutputFile &)> &fill) {
  return writeOutputsAtomically(
      {{target, openFailed, writeFailed}}, context,
      [&fill](std::deque<SafeOutputFile> &files) { return fill(files[0]); });
}

int writeOutputsAtomically(
    const std::vector<OutputTarget> &targets, const std::string &context,
    const std::function<bool(std::deque<SafeOutputFile> &)> &fill) {
  std::deque<SafeOutputFile> files;
  for (const OutputTarget &target : targets) {
    if (!files.emplace_back(target.cName).open()) {
      report(MessageKind::Error, context, target.cOpenFailed, 0);
      return 0;
    }
  }
  if (!fill(files))
    return 0; // the temporaries go with their SafeOutputFiles
  // Every file is complete before any replaces its target.
  for (const auto step : {&SafeOutputFile::close, &SafeOutputFile::commit}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!(files[i].*step)()) {
        report(MessageKind::Error, context, targets[i].cWriteFailed, 0);
        return 0;
      }
    }
  }
  return 1;
}

bool writeFileAtomically(const std::string &target, const std::string &bytes) {
  SafeOutputFile file(target);
  if (!file.open())
    return false;
  file.write(bytes);
  return file.commit();
}

bool writtenInPlace(const std::string &target) {
  std::string resolved;
  bool throughProc = false, kernelFollows = true;
  if (!followLinks(target, resolved, throughProc, kernelFollows))
    return false;
  struct stat status;
  return throughProc || (stat(resolved.c_str(), &status) == 0 &&
                         !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode));
}

void handleSignalsUnlessIgnored(std::initializer_list<int> signals,
                                void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int signal : signals)
    sigaddset(&action.sa_mask, signal);
  for (const int signal : signals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN)
      sigaction(signal, &action, nullptr);
  }
}

void removeTemporariesOnSignals() {
  // A write past the file-size limit then fails like any other, and the
  // temporary goes with it.
  std::signal(SIGXFSZ, SIG_IGN);
  handleSignalsUnlessIgnored({SIGTERM, SIGINT, SIGHUP, SIGPIPE},
                             removeTemporariesAndDie);
}
