#include "FileBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool FileBytes::read(std::FILE *file, long byteOffset) {
  cBytes.clear();
  if (byteOffset < 0)
    return false;
  struct stat info;
  int descriptor = fileno(file);
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    return readStream(file, byteOffset);
  std::size_t sizeInBytes =
      info.st_size > byteOffset
          ? static_cast<std::size_t>(info.st_size - byteOffset)
          : 0;
  return readRegular(descriptor, byteOffset, sizeInBytes);
}

bool FileBytes::read(int descriptor,
                     const std::function<std::FILE *()> &openStream) {
  cBytes.clear();
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::FILE *file = openStream();
    return file != nullptr && readStream(file, 0);
  }
  return readRegular(descriptor, 0, static_cast<std::size_t>(info.st_size));
}

// A regular file straight from its descriptor into one buffer of its size,
// in reads as large as the kernel takes. The one byte more the buffer
// holds shows whether the file has grown since it was looked at; a read
// that ends early, that it has shrunk.
bool FileBytes::readRegular(int descriptor, long byteOffset,
                            std::size_t expectedSizeInBytes) {
  cBytes.resize(expectedSizeInBytes + 1);
  std::size_t size = 0;
  while (size < cBytes.size()) {
    const ssize_t got =
        pread(descriptor, cBytes.data() + size, cBytes.size() - size,
              static_cast<off_t>(byteOffset) + static_cast<off_t>(size));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      cBytes.clear();
      return false;
    }
    if (got == 0)
      break;
    size += static_cast<std::size_t>(got);
  }
  const bool whole = size == expectedSizeInBytes;
  cBytes.resize(whole ? size : 0);
  return whole;
}

// Anything but a regular file (a stream in memory, a device) is read up to
// the end the stream itself reports; a device reports 0 however much it
// would give, and a pipe cannot be positioned at all. The reported end is
// not trusted with an allocation (a directory reports a huge one): the
// buffer grows with the bytes actually read, which keeps what was read.
bool FileBytes::readStream(std::FILE *file, long byteOffset) {
  if (std::fseek(file, 0, SEEK_END) != 0)
    return false;
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, byteOffset, SEEK_SET) != 0)
    return false;
  std::uint64_t left =
      end > byteOffset ? static_cast<std::uint64_t>(end - byteOffset) : 0;
  std::size_t size = 0;
  while (left != 0) {
    cBytes.resize(std::max<std::size_t>(64 * 1024, 2 * size));
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(left, cBytes.size() - size));
    const std::size_t got = std::fread(cBytes.data() + size, 1, wanted, file);
    size += got;
    left -= got;
    if (got < wanted)
      break;
  }
  cBytes.resize(size);
  return true;
}
