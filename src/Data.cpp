/*
 * Keeps a byte buffer whose block may be absent: a size with no block stands for that many zero
 * bytes, and made() allocates them zero-filled on first access, which the mutable pointer allows
 * from const readers. Copies duplicate only a block that exists, and moves hand the block over and
 * leave the source at size 0.
 */
#include "Data.h"

#include "Assert.h"

#include <cstdio>
#include <cstring>
#include <utility>

Data::Data(std::uint32_t sizeInBytes, const std::uint8_t *source)
    : cSize(sizeInBytes) {
  if (cSize != 0) {
    cBytes.reset(new std::uint8_t[cSize]);
    std::memcpy(cBytes.get(), source, cSize);
  }
}

Data::Data(std::uint32_t sizeInBytes) : cSize(sizeInBytes) {}

Data::Data(const Data &other) : cSize(other.cSize) {
  if (other.cBytes) {
    cBytes.reset(new std::uint8_t[cSize]);
    std::memcpy(cBytes.get(), other.cBytes.get(), cSize);
  }
}

std::uint8_t *Data::made() const {
  if (!cBytes && cSize != 0)
    cBytes.reset(new std::uint8_t[cSize]());
  return cBytes.get();
}

Data &Data::operator=(const Data &other) {
  if (this != &other) {
    // Copying into a temporary first means a failed allocation leaves this buffer as it was.
    Data copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Data::Data(Data &&other) noexcept
    : cSize(other.cSize), cBytes(std::move(other.cBytes)) {
  other.cSize = 0;
}

Data &Data::operator=(Data &&other) noexcept {
  if (this != &other) {
    cBytes = std::move(other.cBytes);
    cSize = other.cSize;
    other.cSize = 0;
  }
  return *this;
}

void Data::append(const Data &other) {
  if (other.cSize == 0)
    return;
  std::uint32_t total = cSize + other.cSize;
  // A sum past 0xFFFFFFFF wraps below cSize; for example, 0xFFFFFFF0 plus 0x20 gives 0x10.
  ORV_ASSERT(total >= cSize, "Data");
  std::unique_ptr<std::uint8_t[]> joined(new std::uint8_t[total]);
  if (cSize != 0)
    std::memcpy(joined.get(), made(), cSize);
  std::memcpy(joined.get() + cSize, other.made(), other.cSize);
  cBytes = std::move(joined);
  cSize = total;
}

void Data::print(std::ostream &out) const {
  static const char kHexDigits[] = "0123456789abcdef";
  char digits[3] = {0, 0, 0};
  const std::uint8_t *bytes = made();
  for (std::uint32_t i = 0; i < cSize; ++i) {
    if (i > 0 && i % 4 == 0)
      out << ' ';
    if (i > 0 && i % 32 == 0)
      out << '\n';
    // Two lower-case digits per byte, without a printf per byte.
    digits[0] = kHexDigits[bytes[i] >> 4];
    digits[1] = kHexDigits[bytes[i] & 0xF];
    // digits[2] stays zero, so each write sends exactly two characters; 0x3C gives '3' and 'c'.
    out << digits;
  }
  out << '\n';
}
