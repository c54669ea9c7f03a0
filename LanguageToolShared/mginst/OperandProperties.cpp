// Operand presence, two-word instructions and relocation types per mnemonic.
#include "mginst/OperandProperties.h"

#include "Assert.h"
#include "mginst/InstructionPatterns.h"

namespace {

// Relocation types the linker patches into these fields.
constexpr int noReloc = -1;
// Only Quolm queries return these numbers; every other family gets noReloc.
constexpr int relocCall = 1;
constexpr int relocGoto = 2;
constexpr int relocF = 10;
constexpr int relocMovlb = 13;
constexpr int relocCall2 = 14;
constexpr int relocFF1 = 15;
constexpr int relocFF2 = 16;
constexpr int relocLfsr1 = 17;
constexpr int relocLfsr2 = 18;
constexpr int relocBra = 19;
constexpr int relocCondBra = 20;

// Every query first checks that the family has the mnemonic.
const InstructionPattern &checkedPattern(MnemonicCode code,
                                         ProcessorFamily family) {
  // patternOf stops the program when the family lacks the code, so a query such as Trell with BRA
  // fails instead of answering false or noReloc.
  return patternOf(familyPatterns(family), code);
}

// cField and cShift have three entries, so an index above 2 would read past them.
void checkIndex(unsigned index) {
  if (index > 2)
    ORV_FAIL("mginst");
}

// The explicit cases come before the width test because CALL, GOTO, MOVLB and the conditional
// branches also have a 0x00FF operand 0 field and would otherwise get relocF. For example, ADDWF
// and ADDLW (field 0x00FF) give relocF, while LFSR (field 0x0030) and RETFIE (field 0x0001) give
// noReloc.
int quolmOperand0RelocType(const InstructionPattern &p) {
  switch (p.cCode) {
  case Mnem::CALL:
    return relocCall;
  case Mnem::GOTO:
    return relocGoto;
  case Mnem::MOVLB:
    return relocMovlb;
  case Mnem::MOVFF:
    return relocFF1;
  case Mnem::BRA:
  case Mnem::RCALL:
    return relocBra;
  default:
    break;
  }
  if (isConditionalBranch(p.cCode))
    return relocCondBra;
  // The remaining byte-wide operand 0 fields are file registers and literals.
  return p.cField[0] == 0x00FF ? relocF : noReloc;
}

} // namespace

// Presence means a nonzero field mask. For example, Quolm CLRF "0110 101B" has operands 0 and 1
// but not operand 2. MOVFF is the exception because its pattern has only the A field.
bool hasOperand(MnemonicCode code, ProcessorFamily family, unsigned index) {
  checkIndex(index);
  const InstructionPattern &p = checkedPattern(code, family);
  // MOVFF's destination lives in its second word.
  if (family == Quolm && code == Mnem::MOVFF && index == 1)
    return true;
  return p.cField[index] != 0;
}

bool hasOperand0(MnemonicCode code, ProcessorFamily family) {
  return hasOperand(code, family, 0);
}
bool hasOperand1(MnemonicCode code, ProcessorFamily family) {
  return hasOperand(code, family, 1);
}
bool hasOperand2(MnemonicCode code, ProcessorFamily family) {
  return hasOperand(code, family, 2);
}

// The pattern lookup serves only to stop the program for a code the family lacks. These four codes
// are the ones disassembleQuolm completes from a continuation word.
bool isTwoWord(MnemonicCode code, ProcessorFamily family) {
  checkedPattern(code, family);
  return family == Quolm && (code == Mnem::CALL || code == Mnem::GOTO ||
                             code == Mnem::LFSR || code == Mnem::MOVFF);
}

// Index 2 and every non-Quolm family always give noReloc. For operand 1, only LFSR's high literal
// bits carry a type. MOVFF's destination gets its type from secondWordRelocType instead.
int operandRelocType(MnemonicCode code, ProcessorFamily family,
                     unsigned index) {
  checkIndex(index);
  const InstructionPattern &p = checkedPattern(code, family);
  if (family != Quolm)
    return noReloc;
  if (index == 0)
    return quolmOperand0RelocType(p);
  if (index == 1 && code == Mnem::LFSR)
    return relocLfsr1;
  return noReloc;
}

int operand0RelocType(MnemonicCode code, ProcessorFamily family) {
  return operandRelocType(code, family, 0);
}
int operand1RelocType(MnemonicCode code, ProcessorFamily family) {
  return operandRelocType(code, family, 1);
}
int operand2RelocType(MnemonicCode code, ProcessorFamily family) {
  return operandRelocType(code, family, 2);
}

// CALL and GOTO share one type because both keep their high 12 word-address bits in the
// continuation word.
int secondWordRelocType(MnemonicCode code, ProcessorFamily family) {
  checkedPattern(code, family);
  if (family != Quolm)
    return noReloc;
  switch (code) {
  case Mnem::CALL:
  case Mnem::GOTO:
    return relocCall2;
  case Mnem::MOVFF:
    return relocFF2;
  case Mnem::LFSR:
    return relocLfsr2;
  default:
    return noReloc;
  }
}

// The family-specific entry points, each the general one for its family.
#define ORV_FAMILY_ENTRIES(F)                                                  \
  bool hasOperand0##F(MnemonicCode code) { return hasOperand0(code, F); }      \
  bool hasOperand1##F(MnemonicCode code) { return hasOperand1(code, F); }      \
  bool hasOperand2##F(MnemonicCode code) { return hasOperand2(code, F); }      \
  bool isTwoWord##F(MnemonicCode code) { return isTwoWord(code, F); }          \
  int operand0RelocType##F(MnemonicCode code) {                                \
    return operand0RelocType(code, F);                                         \
  }                                                                            \
  int operand1RelocType##F(MnemonicCode code) {                                \
    return operand1RelocType(code, F);                                         \
  }                                                                            \
  int operand2RelocType##F(MnemonicCode code) {                                \
    return operand2RelocType(code, F);                                         \
  }                                                                            \
  int secondWordRelocType##F(MnemonicCode code) {                              \
    return secondWordRelocType(code, F);                                       \
  }

// Defines hasOperand0Trell through secondWordRelocTypeQuolm, each forwarding with its family.
ORV_FAMILY_ENTRIES(Trell)
ORV_FAMILY_ENTRIES(Brask)
ORV_FAMILY_ENTRIES(Vesk)
ORV_FAMILY_ENTRIES(Quolm)
