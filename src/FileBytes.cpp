#include "FileBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void FileBytes::release() {
  cBuffer.reset();
  cCapacity = 0;
  cData = nullptr;
  cSize = 0;
}

bool FileBytes::read(std::FILE *file, long byteOffset) {
  release();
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

void FileBytes::grow(std::size_t capacity) {
  std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
  if (cSize != 0)
    std::memcpy(bigger.get(), cBuffer.get(), cSize);
  cBuffer = std::move(bigger);
  cCapacity = capacity;
}

// A regular file straight from its descriptor into one buffer of its size,
// in reads as large as the kernel takes. The one byte more the buffer
// holds shows whether the file has grown since it was looked at; a read
// that ends early, that it has shrunk.
bool FileBytes::readRegular(int descriptor, long byteOffset,
                            std::size_t expectedSizeInBytes) {
  grow(expectedSizeInBytes + 1);
  while (cSize < cCapacity) {
    ssize_t got =
        pread(descriptor, cBuffer.get() + cSize, cCapacity - cSize,
              static_cast<off_t>(byteOffset) + static_cast<off_t>(cSize));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      release();
      return false;
    }
    if (got == 0)
      break;
    cSize += static_cast<std::size_t>(got);
  }
  if (cSize != expectedSizeInBytes) {
    release();
    return false;
  }
  cData = cBuffer.get();
  return true;
}

// Anything but a regular file (a stream in memory, a device) is read up to
// the end the stream itself reports; a device reports 0 however much it
// would give, and a pipe cannot be positioned at all. The reported end is
// not trusted with an allocation (a directory reports a huge one): the
// buffer grows with the bytes actually read, which keeps what was read.
bool FileBytes::readStream(std::FILE *file, long byteOffset) {
  if (std::fseek(file, 0, SEEK_END) != 0)
    return false;
  long end = std::ftell(file);
  if (end < 0 || std::fseek(file, byteOffset, SEEK_SET) != 0)
    return false;
  std::uint64_t left =
      end > byteOffset ? static_cast<std::uint64_t>(end - byteOffset) : 0;
  grow(64 * 1024);
  while (left != 0) {
    if (cSize == cCapacity)
      grow(cCapacity * 2);
    std::size_t wanted = cCapacity - cSize;
    if (wanted > left)
      wanted = static_cast<std::size_t>(left);
    std::size_t got = std::fread(cBuffer.get() + cSize, 1, wanted, file);
    cSize += got;
    left -= got;
    if (got < wanted)
      break;
  }
  cData = cBuffer.get();
  return true;
}
