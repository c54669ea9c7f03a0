// Writing relocated values into section contents: bit fields of the 16-bit
// little-endian instruction words, and the built instructions of the bank
// and page selections.
#pragma once

#include "Data.h"
#include "RelocTypes.h"
#include "mgproc/Processor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// Sets (on != 0) or clears bit bitPos of the data: bit (bitPos mod 8) of
// byte bitPos / 8. The bit must lie inside the data.
void setBit(Data &data, std::uint64_t bitPos, int on);

// Copies width bits of value, from bit srcBegin on, into the word at byte
// rawOffset from its bit dstBegin on. Value bits above the field are dropped
// without a word: a target too large for its field keeps its low bits.
void patchBits(Data &data, std::uint32_t rawOffset, std::uint32_t value,
               std::uint16_t srcBegin, std::uint16_t dstBegin,
               std::uint16_t width);

// Whether count whole words starting at byte offset lie inside the data.
bool wordsFit(const Data &data, std::uint32_t offset, std::uint32_t count);

extern const char *const kOutsideSectionText;

// A relocation type that writes one bit field of the word at r_vaddr, with
// the arguments of patchBits. Each family lists the types it patches so.
struct FieldPatch {
  std::uint16_t type;
  std::uint16_t srcBegin;
  std::uint16_t dstBegin;
  std::uint16_t width;
};

// A family's rows by relocation type; a width of 0 marks a type without a
// field, so that finding a row costs one index per relocation.
using FieldTable = std::array<FieldPatch, RELOCT_SCNEND_LFSR2 + 1>;

template <std::size_t N>
constexpr FieldTable fieldTable(const FieldPatch (&rows)[N]) {
  FieldTable table{};
  for (const FieldPatch &row : rows)
    table[row.type] = row;
  return table;
}

// Writes value into the field of the row for type: 1, or 0 with the error
// text set when the family has no row for it.
int patchField(const FieldTable &table, Data &data, std::uint32_t at,
               std::uint16_t type, std::uint32_t value, std::string &error);

// An instruction of the family with one operand (MOVLW k, MOVWF f, MOVLB k).
std::uint16_t oneOperandWord(ProcessorFamily family, std::uint8_t mnemonic,
                             std::uint16_t operand);
// Writes whole instruction words from byte offset on: 1, or 0 with the
// error text set and nothing written when they do not all fit the data.
int writeWords(Data &data, std::uint32_t offset,
               std::initializer_list<std::uint16_t> words, std::string &error);

// BSF of bit `bit` of file register reg when v AND mask is not 0, else BCF;
// with both, a second word after it does the same for bit + 1 and mask * 2.
int writeBitSelects(ProcessorFamily family, Data &data, std::uint32_t at,
                    std::uint32_t v, std::uint16_t reg, std::uint16_t bit,
                    std::uint32_t mask, bool both, std::string &error);
// MOVLW with bits 8 to 15 of v, then MOVWF into the family's PCLATH.
int loadPclath(ProcessorFamily family, std::uint16_t pclath, Data &data,
               std::uint32_t at, std::uint32_t v, std::string &error);

// Whether the processor has fewer than least banks or pages for a
// selection, which then writes nothing: one trace line "<patcher>() -
// <text>" when the patcher's trace switch is on.
bool tooFewToSelect(const char *patcher, std::uint32_t count,
                    std::uint32_t least, const char *text);

// The target value of a relocation: the symbol's value plus the signed
// addend, in 32 bits.
inline std::uint32_t relocValue(std::uint32_t symbolValue,
                                std::int16_t addend) {
  return symbolValue + std::uint32_t(std::int32_t(addend));
}
