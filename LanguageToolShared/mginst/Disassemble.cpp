// Instruction text for listings, and mnemonic lookup by name.
#include "mginst/Disassemble.h"

#include "Assert.h"
#include "TextUtil.h"
#include "mginst/Encode.h"
#include "mginst/InstructionPatterns.h"

#include <cstdio>
#include <cstring>

namespace {

// Per family: the result the caller sees.
struct TextBuffers {
  // Holds the mnemonic padded to ten columns plus the operands. A longer text is cut short by
  // append's size limit instead of overflowing.
  char cText[80];
};

// There is one static buffer per family, at index family - 1, so each call for a family overwrites
// the text an earlier call for the same family returned. The range check comes first so that a bad
// family cannot index outside the four buffers.
TextBuffers &buffersOf(ProcessorFamily family) {
  static TextBuffers buffers[4];
  if (family < Trell || family > Quolm)
    ORV_FAIL("mginst");
  return buffers[family - 1];
}

// Appends the formatted piece, never beyond the buffer.
void append(TextBuffers &b, const char *format, unsigned long value = 0) {
  const size_t used = std::strlen(b.cText);
  std::snprintf(b.cText + used, sizeof b.cText - used, format, value);
}

void startText(TextBuffers &b, MnemonicCode code) {
  // Starts from the beginning of the buffer, which discards the previous text. The %-10s format
  // left-justifies the name in ten columns: "ADDWF" becomes "ADDWF" followed by five spaces.
  std::snprintf(b.cText, sizeof b.cText, "%-10s", mnemonicName(code));
}

// The operand fields in operand order, as the pattern has them.
void appendFields(TextBuffers &b, const InstructionPattern &p, uint16_t word) {
  // Fields whose mask is 0 are skipped, and a comma goes only between printed fields. For example,
  // Trell ADDWF with f = 5 and d = 1 prints "0x5,0x1".
  bool first = true;
  for (unsigned i = 0; i < 3; ++i) {
    if (p.cField[i] == 0)
      continue;
    append(b, first ? "0x%lx" : ",0x%lx", fieldValue(p, i, word));
    first = false;
  }
}

// Used for the single-word families, so *wordsUsed is always 1 and the second word is never read.
const char *disassembleOneWord(uint16_t word, uint8_t *wordsUsed,
                               ProcessorFamily family) {
  ORV_ASSERT(wordsUsed != nullptr, "mginst");
  TextBuffers &b = buffersOf(family);
  const InstructionPattern &p = decodedPattern(familyPatterns(family), word);
  *wordsUsed = 1;
  startText(b, p.cCode);
  appendFields(b, p, word);
  return b.cText;
}

// isValidWord runs first because decodeOpcode would stop the program on a word that matches no
// Quolm pattern. Every Quolm row fixes the top four bits, and only WORD2 has 1111 there.
bool isContinuation(uint16_t word) {
  return isValidWord(word, Quolm) && decodeOpcode(word, Quolm) == Mnem::WORD2;
}

// Branch target: the following instruction plus the signed offset in words,
// in unsigned 32-bit arithmetic so a target below 0 wraps.
uint32_t branchTarget(uint32_t address, uint16_t offset, unsigned offsetBits) {
  // Worked example with 8 bits: offset 0xFE gives (0xFE ^ 0x80) - 0x80 = 0x7E - 0x80 = 0xFFFFFFFE,
  // which is -2. At address 0x100 the target is 0x102 - 4 = 0xFE.
  uint32_t signBit = 1u << (offsetBits - 1);
  uint32_t extended = (uint32_t(offset) ^ signBit) - signBit;
  return address + 2u + 2u * extended;
}

// CALL and GOTO: 20-bit word address, low 8 bits here and high 12 in the
// continuation; shown as a byte address.
void appendCallTarget(TextBuffers &b, uint16_t word, uint16_t secondWord,
                      uint8_t *wordsUsed) {
  if (!isContinuation(secondWord)) {
    append(b, "???");
    return;
  }
  // Example: word 0xEF34 with continuation 0xF012 gives word address 0x34 | (0x012 << 8) = 0x1234,
  // which is printed as byte address 0x2468.
  uint32_t wordAddr = (word & 0xFFu) | (uint32_t(secondWord & 0xFFFu) << 8);
  append(b, "0x%lx", 2ul * wordAddr);
  *wordsUsed = 2;
}

void appendSecondWordOperand(TextBuffers &b, uint16_t secondWord,
                             unsigned long value, uint8_t *wordsUsed) {
  if (!isContinuation(secondWord)) {
    append(b, ",???");
    return;
  }
  append(b, ",0x%lx", value);
  *wordsUsed = 2;
}

} // namespace

// The single-word families ignore the address and the second word.
const char *disassembleTrell(uint32_t, uint16_t word, uint16_t,
                             uint8_t *wordsUsed) {
  return disassembleOneWord(word, wordsUsed, Trell);
}

const char *disassembleBrask(uint32_t, uint16_t word, uint16_t,
                             uint8_t *wordsUsed) {
  return disassembleOneWord(word, wordsUsed, Brask);
}

const char *disassembleVesk(uint32_t, uint16_t word, uint16_t,
                            uint8_t *wordsUsed) {
  return disassembleOneWord(word, wordsUsed, Vesk);
}

// *wordsUsed starts at 1, and the helpers raise it to 2 only after they have actually taken a
// continuation word.
const char *disassembleQuolm(uint32_t address, uint16_t word,
                             uint16_t secondWord, uint8_t *wordsUsed) {
  ORV_ASSERT(wordsUsed != nullptr, "mginst");
  TextBuffers &b = buffersOf(Quolm);
  const InstructionPattern &p = decodedPattern(familyPatterns(Quolm), word);
  *wordsUsed = 1;
  startText(b, p.cCode);
  uint16_t op0 = fieldValue(p, 0, word);
  uint16_t op1 = fieldValue(p, 1, word);
  switch (p.cCode) {
  case Mnem::BRA:
  case Mnem::RCALL:
    // BRA and RCALL carry an 11-bit signed word offset in operand 0.
    append(b, "0x%lx", branchTarget(address, op0, 11));
    break;
  case Mnem::CALL:
    appendCallTarget(b, word, secondWord, wordsUsed);
    append(b, ",0x%lx", op1);
    break;
  case Mnem::GOTO:
    appendCallTarget(b, word, secondWord, wordsUsed);
    break;
  case Mnem::LFSR:
    append(b, "0x%lx", op0);
    // op1 holds the literal's high 4 bits and the continuation holds the low 8. For example, op1 =
    // 0x3 with second word 0xF0AB prints 0x3ab.
    appendSecondWordOperand(b, secondWord,
                            (unsigned long)op1 * 256u | (secondWord & 0xFFu),
                            wordsUsed);
    break;
  case Mnem::MOVFF:
    append(b, "0x%lx", op0);
    // MOVFF's destination is the low 12 bits of the continuation word.
    appendSecondWordOperand(b, secondWord, secondWord & 0xFFFu, wordsUsed);
    break;
  default:
    // The eight conditional branches use an 8-bit offset. Every other Quolm mnemonic prints its
    // raw fields.
    if (isConditionalBranch(p.cCode))
      append(b, "0x%lx", branchTarget(address, op0, 8));
    else
      appendFields(b, p, word);
  }
  return b.cText;
}

const char *disassemble(uint32_t address, uint16_t word, uint16_t secondWord,
                        uint8_t *wordsUsed, ProcessorFamily family) {
  // A family outside the four cases falls out of the switch and stops the program.
  switch (family) {
  case Trell:
    return disassembleTrell(address, word, secondWord, wordsUsed);
  case Brask:
    return disassembleBrask(address, word, secondWord, wordsUsed);
  case Vesk:
    return disassembleVesk(address, word, secondWord, wordsUsed);
  case Quolm:
    return disassembleQuolm(address, word, secondWord, wordsUsed);
  }
  ORV_FAIL("mginst");
}

// This is a linear scan in decoding order. Codes are unique within each table, so at most one row
// can match. A null text returns false only after the code-pointer assertion and the family check
// have passed.
bool lookupMnemonic(const char *text, MnemonicCode *code,
                    ProcessorFamily family) {
  ORV_ASSERT(code != nullptr, "mginst");
  const FamilyPatterns &patterns = familyPatterns(family);
  if (text == nullptr)
    return false;
  for (size_t i = 0; i < patterns.cCount; ++i) {
    if (equalsIgnoringCase(text, mnemonicName(patterns.cRows[i].cCode))) {
      *code = patterns.cRows[i].cCode;
      return true;
    }
  }
  return false;
}
