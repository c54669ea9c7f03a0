/*
 * Writes relocated values into section bytes, either as a bit field copied from a value or as
 * whole 16-bit instruction words built for the processor family. patchBits does the writing,
 * patchField takes a field's bit positions from a table indexed by relocation type, and writeWords
 * checks that a whole word sequence fits before writing any of it. The bit-select and PCLATH
 * writers build their words and pass them to writeWords. Bad input data returns 0 with a message
 * in error, while out-of-range bit positions trip assertions.
 */
#include "PatchBits.h"

#include "Assert.h"
#include "Trace.h"
#include "mginst/InstructionSet.h"

#include <iostream>

namespace {

const char *const kModule = "linker";
const char *const kUnsupportedRelocText = "unsupported relocation type.";

// The operand writers decode the word as it stands, so the opcode goes into
// a clean word first.
std::uint16_t bitSelectWord(ProcessorFamily family, std::uint16_t reg,
                            std::uint16_t bit, std::uint32_t value,
                            std::uint32_t mask) {
  std::uint16_t word = 0;
  // A set bit of value under mask gives BSF and a clear one gives BCF.
  setOpcode(&word, (value & mask) != 0 ? Mnem::BSF : Mnem::BCF, family);
  setOperand0(&word, reg, family);
  setOperand1(&word, bit, family);
  return word;
}

} // namespace

const char *const kOutsideSectionText = "relocation outside the section data.";

void setBit(Data &data, std::uint64_t bitPos, int on) {
  ORV_ASSERT(bitPos < 8 * std::uint64_t(data.size()), kModule);
  std::uint8_t &byte = data.bytes()[bitPos / 8];
  const std::uint8_t mask = std::uint8_t(1u << (bitPos % 8));
  if (on)
    byte = std::uint8_t(byte | mask);
  else
    byte = std::uint8_t(byte & ~mask);
}

void patchBits(Data &data, std::uint32_t rawOffset, std::uint32_t value,
               std::uint16_t srcBegin, std::uint16_t dstBegin,
               std::uint16_t width) {
  ORV_ASSERT(width <= 16, kModule);
  ORV_ASSERT(srcBegin < 32, kModule);
  ORV_ASSERT(dstBegin < 16, kModule);
  ORV_ASSERT((srcBegin + width) < 32, kModule);
  ORV_ASSERT(rawOffset <= data.size(), kModule);
  // 64 bits: sections of half a gigabyte and more have offsets past 2^32 bits.
  std::uint64_t bitPos = std::uint64_t(rawOffset) * 8 + dstBegin;
  // Fast path: rawOffset 3, dstBegin 5, width 8 gives bitPos 29 and shift 5. fieldMask is then
  // 0x1FE0, so byte 3 takes mask 0xE0 and byte 4 takes mask 0x1F. With width at most 16 and shift
  // at most 7, the mask fits in 32 bits.
  if (bitPos + width <= 8 * std::uint64_t(data.size())) {
    // The field in whole bytes: at most three, each written once.
    const std::uint32_t shift = static_cast<std::uint32_t>(bitPos % 8);
    std::uint32_t fieldMask = ((1u << width) - 1) << shift;
    std::uint32_t field = (value >> srcBegin) << shift;
    for (std::uint8_t *byte = data.bytes() + bitPos / 8; fieldMask != 0;
         ++byte, fieldMask >>= 8, field >>= 8)
      *byte = std::uint8_t((*byte & ~fieldMask) | (field & fieldMask));
    return;
  }
  // A field past the bytes stops the run at its first missing bit.
  std::uint32_t mask = 1u << srcBegin;
  for (std::uint16_t i = 0; i < width; ++i) {
    // The bits before the end are written before setBit's assertion stops the run.
    setBit(data, bitPos, (value & mask) != 0 ? 1 : 0);
    mask <<= 1;
    ++bitPos;
  }
}

int patchField(const FieldTable &table, Data &data, std::uint32_t at,
               std::uint16_t type, std::uint32_t value, std::string &error) {
  // A table row of width 0 marks a type that has no field.
  if (type >= table.size() || table[type].width == 0) {
    error = kUnsupportedRelocText;
    return 0;
  }
  const FieldPatch &row = table[type];
  patchBits(data, at, value, row.srcBegin, row.dstBegin, row.width);
  return 1;
}

bool wordsFit(const Data &data, std::uint32_t offset, std::uint32_t count) {
  // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap. Each word takes two
  // bytes.
  return std::uint64_t(offset) + 2 * std::uint64_t(count) <= data.size();
}

std::uint16_t oneOperandWord(ProcessorFamily family, std::uint8_t mnemonic,
                             std::uint16_t operand) {
  std::uint16_t word = 0;
  setOpcode(&word, mnemonic, family);
  setOperand0(&word, operand, family);
  return word;
}

int writeWords(Data &data, std::uint32_t offset,
               std::initializer_list<std::uint16_t> words, std::string &error) {
  if (!wordsFit(data, offset, std::uint32_t(words.size()))) {
    error = kOutsideSectionText;
    return 0;
  }
  for (std::uint16_t word : words) {
    // A width of 16 from bit 0 writes the word's low byte at offset and its high byte at offset+1.
    patchBits(data, offset, word, 0, 0, 16);
    offset += 2;
  }
  return 1;
}

int writeBitSelects(ProcessorFamily family, Data &data, std::uint32_t at,
                    std::uint32_t v, std::uint16_t reg, std::uint16_t bit,
                    std::uint32_t mask, bool both, std::string &error) {
  const std::uint16_t first = bitSelectWord(family, reg, bit, v, mask);
  if (!both)
    return writeWords(data, at, {first}, error);
  // The second word tests the next bit of v into the next register bit. For example, mask 4 and v
  // 8 give BCF on bit, then BSF on bit+1.
  return writeWords(
      data, at,
      {first, bitSelectWord(family, reg, std::uint16_t(bit + 1), v, mask * 2)},
      error);
}

int loadPclath(ProcessorFamily family, std::uint16_t pclath, Data &data,
               std::uint32_t at, std::uint32_t v, std::string &error) {
  // v 0x1234 loads 0x12 into W, which MOVWF then stores in the pclath register.
  return writeWords(data, at,
                    {oneOperandWord(family, Mnem::MOVLW, (v >> 8) & 0xFF),
                     oneOperandWord(family, Mnem::MOVWF, pclath)},
                    error);
}

bool tooFewToSelect(const char *patcher, std::uint32_t count,
                    std::uint32_t least, const char *text) {
  // Returns true when count falls short of least, tracing text if the patcher's trace level is
  // set.
  if (count >= least)
    return false;
  if (traceLevel(patcher) != 0)
    std::cout << patcher << "() - " << text << '\n';
  return true;
}
