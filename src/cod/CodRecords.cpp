/*
 * Serialises each COD record into its bytes on disk at the position it is handed.
 * Directory::serialize lays out a whole 512-byte block at fixed offsets, while the record
 * serialisers write only their own bytes and rely on BlockPacker having left room. Counted texts
 * are stored as a length byte followed by the entire fixed-width field; setCountedText cuts text
 * to the field and countedText reads it back without passing the field's end. The long-symbol
 * value and the debug-message address go through writeBE32, while the local-group addresses go
 * through writeLE32.
 */
#include "cod/CodRecords.h"

#include "Assert.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// Length byte first, then the fixed-width field as it is (zero-padded).
void putCountedText(std::uint8_t *at, std::uint8_t length, const char *field,
                    std::size_t width) {
  // The full field width follows the length byte whatever the length, so each counted text takes 1
  // + width bytes; Source at 256 takes 64 bytes and ends where Date's length byte sits at 320.
  writeU8(at, length);
  std::memcpy(at + 1, field, width);
}

std::string countedText(std::uint8_t length, const char *field,
                        std::size_t width) {
  // The min keeps a length byte larger than the field from reading past it: at most width
  // characters come back.
  return std::string(field, std::min<std::size_t>(length, width));
}

} // namespace

void setCountedText(std::uint8_t &lengthByte, char *field, std::size_t width,
                    std::string_view text) {
  // Text longer than the field is cut: a 70-character name put into Source's 63-byte field keeps
  // its first 63 characters and the length byte becomes 63.
  std::size_t count = std::min(text.size(), width);
  // Clearing the field first leaves every byte past the copied text zero, even when a longer text
  // was stored there before.
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), count);
  lengthByte = static_cast<std::uint8_t>(count);
}

void Directory::serialize(std::uint8_t *block) const {
  // Clearing the whole block first leaves any byte no field covers zero.
  std::memset(block, 0, CodBlockSize);
  // 128 two-byte entries fill bytes 0 to 255, one per slice of the directory.
  for (int k = 0; k < 128; ++k)
    writeLE16(block + 2 * k, Index[k]);
  putCountedText(block + 256, SourceLen, Source, sizeof Source);
  putCountedText(block + 320, DateLen, Date, sizeof Date);
  writeLE16(block + 328, Time);
  putCountedText(block + 330, VersionLen, Version, sizeof Version);
  putCountedText(block + 350, CompilerLen, Compiler, sizeof Compiler);
  putCountedText(block + 362, NoticeLen, Notice, sizeof Notice);
  writeLE16(block + 426, SymTab);
  writeLE16(block + 428, SymEnd);
  writeLE16(block + 430, NamTab);
  writeLE16(block + 432, NamEnd);
  writeLE16(block + 434, LineTab);
  writeLE16(block + 436, LineEnd);
  writeU8(block + 438, AddrSize);
  // Offsets follow the packed file layout, not the struct's: the one-byte AddrSize at 438 moves
  // every later 16-bit field onto an odd offset, 439, 441 and so on.
  writeLE16(block + 439, HighAddr);
  writeLE16(block + 441, NextDir);
  writeLE16(block + 443, MemMapOfs);
  writeLE16(block + 445, MemMapEnd);
  writeLE16(block + 447, LocalVars);
  writeLE16(block + 449, LocalEnd);
  writeLE16(block + 451, CodType);
  putCountedText(block + 453, ProcessorLen, Processor, sizeof Processor);
  writeLE16(block + 462, LSymTab);
  writeLE16(block + 464, LSymEnd);
  writeLE16(block + 466, MessTab);
  writeLE16(block + 468, MessEnd);
  // Only 42 of the 43 spare bytes fit the block.
  std::memcpy(block + 470, Spare, CodBlockSize - 470);
}

Symbol::Symbol(const std::string &name, std::uint8_t type, std::uint16_t value)
    : SymbolType(type), SymbolValue(value) {
  std::size_t len = name.size();
  // The assertion states the constructor's precondition; setCountedText would cut a longer name to
  // 12 characters anyway.
  ORV_ASSERT(len <= MAX_LENGTH, "cod");
  setCountedText(NameLen, Name, MAX_LENGTH, name);
}

void Symbol::serialize(std::uint8_t *at) const {
  // Goes through the static serialize with the name read back by countedText, so a stored Symbol
  // and a converter's direct call produce identical bytes: length at 0, the zero-padded 12-byte
  // name, type at 13 and value at 14 and 15.
  serialize(at, name(), SymbolType, SymbolValue);
}

std::string Symbol::name() const {
  return countedText(NameLen, Name, MAX_LENGTH);
}

SourceName::SourceName(const std::string &name) {
  std::size_t len = name.size();
  ORV_ASSERT(len <= MAX_LENGTH, "cod");
  setCountedText(FileNameLen, FileName, MAX_LENGTH, name);
}

// As with Symbol: the static form writes the length byte, the name and zeroes for the rest of the
// 63-byte field, 64 bytes in all.
void SourceName::serialize(std::uint8_t *at) const { serialize(at, name()); }

std::string SourceName::name() const {
  return countedText(FileNameLen, FileName, MAX_LENGTH);
}

// Six bytes, matching SizeInBytes.
void LineInfo::serialize(std::uint8_t *at) const {
  writeU8(at, FileNum);
  writeU8(at + 1, Flags);
  writeLE16(at + 2, Line);
  writeLE16(at + 4, CodeAddress);
}

// Four bytes, matching SizeInBytes: the first offset, then the last one of the inclusive range.
void MemoryMap::serialize(std::uint8_t *at) const {
  writeLE16(at, Start);
  writeLE16(at + 2, Last);
}

void LongSymbol::serialize(std::uint8_t *at) const {
  serialize(at, Name, Type, Value);
}

// The length byte comes from the view's size, not NameLen; a 5-character name puts the length at
// 0, the name at 1 to 5, the type at 6 and 7 and the value at 8 to 11, 12 bytes, which is
// sizeInBytes' 5 + 7.
void LongSymbol::serialize(std::uint8_t *at, std::string_view name,
                           std::int16_t type, std::int32_t value) {
  at[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(at + 1, name.data(), name.size());
  writeLE16(at + 1 + name.size(), static_cast<std::uint16_t>(type));
  writeBE32(at + 3 + name.size(), static_cast<std::uint32_t>(value));
}

// The length byte comes from Msg itself rather than MsgLen, so the record is Msg.size() + 6 bytes,
// as sizeInBytes reports.
void DebugMsg::serialize(std::uint8_t *at) const {
  writeBE32(at, static_cast<std::uint32_t>(Address));
  writeU8(at + 4, Type);
  writeU8(at + 5, static_cast<std::uint8_t>(Msg.size()));
  std::memcpy(at + 6, Msg.data(), Msg.size());
}

// Sixteen bytes, one SlotSizeInBytes: the length 7, the seven marker characters without marker's
// terminating zero, then the start address at 8 and the end address at 12.
void LocalGroup::serializeHeader(std::uint8_t *at) const {
  static const char marker[] = "__LOCAL";
  writeU8(at, 7);
  std::memcpy(at + 1, marker, 7);
  writeLE32(at + 8, static_cast<std::uint32_t>(StartAddr));
  writeLE32(at + 12, static_cast<std::uint32_t>(EndAddr));
}

// The two known types get their names, any other number from 0 to 151 gets "type" and its number
// (5 gives "type5"), and negative numbers or 152 and above give an empty text.
std::string symbolTypeName(int type) {
  if (type == SymbolTypeAddress)
    return "address";
  if (type == SymbolTypeConstant)
    return "constant";
  if (type < 0 || type >= SymbolTypeCount)
    return std::string();
  // Nothing in this toolchain writes the other types; a reader still gets
  // a distinct name for each.
  return "type" + std::to_string(type);
}
