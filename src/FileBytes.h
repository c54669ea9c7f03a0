// Whole-file reads. The readers parse from memory: one read per file costs
// far less than a seek and a read per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// The bytes of a file from some offset to its end, read into memory with
// plain reads. A regular file must hold, once read, the length it had when
// looked at: one that shrinks or grows meanwhile is not read at all, so
// that no reader works on a mix of its old and new bytes.
class FileBytes {
public:
  FileBytes() = default;
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;

  // False when the stream cannot be positioned or read, or its file changed
  // length while it was read; nothing is held then.
  bool read(std::FILE *file, long byteOffset);

  const std::uint8_t *data() const { return cData; }
  std::size_t size() const { return cSize; }

private:
  void release();
  bool readRegular(int descriptor, long byteOffset,
                   std::size_t expectedSizeInBytes);
  bool readStream(std::FILE *file, long byteOffset);
  void grow(std::size_t capacity);

  const std::uint8_t *cData = nullptr;
  std::size_t cSize = 0;
  std::unique_ptr<std::uint8_t[]> cBuffer;
  std::size_t cCapacity = 0;
};
