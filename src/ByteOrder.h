// The one place where byte order is decided. Every file record is read and
// written field by field through these helpers, never by copying a struct,
// so host padding and host byte order never reach a file.
//
// Pointers name the field's first byte; the caller guarantees the bytes
// exist.
#pragma once

#include <cstdint>
#include <string>

// Converts unsigned integers of 16, 32 and 64 bits to and from bytes in little- or big-endian
// order using shifts and masks, so the result is the same on any host. The 64-bit forms work as
// two 32-bit halves, and each append form encodes into a small local buffer and then adds those
// bytes to the end of a std::string.
inline void writeU8(std::uint8_t *p, std::uint8_t value) { p[0] = value; }

inline std::uint16_t readLE16(const std::uint8_t *p) {
  // The bytes are promoted to int before shifting, and the cast keeps the low 16 bits: bytes 0x34,
  // 0x12 give 0x1234.
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readLE32(const std::uint8_t *p) {
  // Each byte is cast before its shift so that a top byte of 0x80 or more shifts as unsigned
  // 32-bit, not into an int's sign bit.
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t readLE64(const std::uint8_t *p) {
  // Low word at p, high word at p + 4: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
  return static_cast<std::uint64_t>(readLE32(p)) |
         (static_cast<std::uint64_t>(readLE32(p + 4)) << 32);
}

inline void writeLE16(std::uint8_t *p, std::uint16_t value) {
  // The cast keeps only the low 8 bits, so 0x1234 stores 0x34, then 0x12.
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeLE32(std::uint8_t *p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void writeLE64(std::uint8_t *p, std::uint64_t value) {
  writeLE32(p, static_cast<std::uint32_t>(value));
  writeLE32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint16_t readBE16(const std::uint8_t *p) {
  // Bytes 0x12, 0x34 give 0x1234, the reverse of readLE16.
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t readBE32(const std::uint8_t *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) |
         (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) |
         static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t readBE64(const std::uint8_t *p) {
  return (static_cast<std::uint64_t>(readBE32(p)) << 32) |
         static_cast<std::uint64_t>(readBE32(p + 4));
}

inline void writeBE16(std::uint8_t *p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

inline void writeBE32(std::uint8_t *p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

inline void writeBE64(std::uint8_t *p, std::uint64_t value) {
  // The high half goes first, at p.
  writeBE32(p, static_cast<std::uint32_t>(value >> 32));
  writeBE32(p + 4, static_cast<std::uint32_t>(value));
}

inline void appendLE16(std::string &out, std::uint16_t value) {
  std::uint8_t bytes[2];
  writeLE16(bytes, value);
  // std::string holds char, hence the cast, and out always grows by exactly two bytes.
  out.append(reinterpret_cast<const char *>(bytes), 2);
}

inline void appendLE32(std::string &out, std::uint32_t value) {
  std::uint8_t bytes[4];
  writeLE32(bytes, value);
  out.append(reinterpret_cast<const char *>(bytes), 4);
}

inline void appendBE16(std::string &out, std::uint16_t value) {
  std::uint8_t bytes[2];
  writeBE16(bytes, value);
  out.append(reinterpret_cast<const char *>(bytes), 2);
}

inline void appendBE32(std::string &out, std::uint32_t value) {
  std::uint8_t bytes[4];
  writeBE32(bytes, value);
  out.append(reinterpret_cast<const char *>(bytes), 4);
}
