// Writing opcode bits and operand fields, and the valid-word test.
#include "mginst/Encode.h"

#include "Assert.h"
#include "mginst/InstructionPatterns.h"

namespace {

// The word is decoded as it currently stands, so the field belongs to whichever pattern its bits
// select now. The field is cleared and the shifted value is masked to it. For example, Trell
// ADDWF's d field is 0x80 with shift 7, so a value of 3 gives (3 << 7) & 0x80 = 0x80.
void writeOperand(uint16_t *word, uint16_t value, ProcessorFamily family,
                  unsigned index) {
  ORV_ASSERT(word != nullptr, "mginst");
  const InstructionPattern &p = decodedPattern(familyPatterns(family), *word);
  uint16_t field = p.cField[index];
  *word = uint16_t((*word & ~field) |
                   ((uint32_t(value) << p.cShift[index]) & field));
}

} // namespace

// Only the mask bits change, so the operand bits and x bits keep their old values. Because
// decoding takes the first match, a later read uses whichever pattern those combined bits select.
void setOpcode(uint16_t *word, MnemonicCode code, ProcessorFamily family) {
  ORV_ASSERT(word != nullptr, "mginst");
  const InstructionPattern &p = patternOf(familyPatterns(family), code);
  *word = uint16_t((*word & ~p.cMask) | p.cValue);
}

void setOperand0(uint16_t *word, uint16_t value, ProcessorFamily family) {
  writeOperand(word, value, family, 0);
}
void setOperand1(uint16_t *word, uint16_t value, ProcessorFamily family) {
  writeOperand(word, value, family, 1);
}
void setOperand2(uint16_t *word, uint16_t value, ProcessorFamily family) {
  writeOperand(word, value, family, 2);
}

// Uses matchPattern rather than decodedPattern, so an unmatched word returns false instead of
// stopping the program. Only the family check can still fail.
bool isValidWord(uint16_t word, ProcessorFamily family) {
  return matchPattern(familyPatterns(family), word) != nullptr;
}

// The family-specific entry points, each the general one for its family.
#define ORV_FAMILY_ENTRIES(F)                                                  \
  void setOpcode##F(uint16_t *word, MnemonicCode code) {                       \
    setOpcode(word, code, F);                                                  \
  }                                                                            \
  void setOperand0##F(uint16_t *word, uint16_t value) {                        \
    setOperand0(word, value, F);                                               \
  }                                                                            \
  void setOperand1##F(uint16_t *word, uint16_t value) {                        \
    setOperand1(word, value, F);                                               \
  }                                                                            \
  void setOperand2##F(uint16_t *word, uint16_t value) {                        \
    setOperand2(word, value, F);                                               \
  }                                                                            \
  bool isValidWord##F(uint16_t word) { return isValidWord(word, F); }

// Expands to setOpcodeTrell, setOperand0Trell, isValidWordTrell and the rest for each family, each
// forwarding to the general function.
ORV_FAMILY_ENTRIES(Trell)
ORV_FAMILY_ENTRIES(Brask)
ORV_FAMILY_ENTRIES(Vesk)
ORV_FAMILY_ENTRIES(Quolm)
