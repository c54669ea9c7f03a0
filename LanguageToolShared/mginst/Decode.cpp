// Mnemonic names, decoding and the operand readers.
#include "mginst/Mnemonic.h"

#include "Assert.h"
#include "mginst/InstructionPatterns.h"

namespace {

// Indexed directly by MnemonicCode, so the order must follow the Mnem enum entry for entry. For
// example, mnemonicNames[2] is "ADDWF" because Mnem::ADDWF is 2. Slot 0 is null for Mnem::NONE,
// and BANKSEL and PAGESEL take the last two of the 99 slots.
const char *const mnemonicNames[Mnem::PAGESEL + 1] = {
    nullptr,        "ADDLW",        "ADDWF",        "ADDWFC",      "ANDLW",
    "ANDWF",        "BC",           "BCF",          "BN",          "BNC",
    "BNN",          "BNOV",         "BNZ",          "BOV",         "BRA",
    "BSF",          "BTFSC",        "BTFSS",        "BTG",         "BZ",
    "CALL",         "CLRF",         "CLRW",         "CLRWDT",      "COMF",
    "CPFSEQ",       "CPFSGT",       "CPFSLT",       "DAW",         "DCFSNZ",
    "DECF",         "DECFSZ",       "GOTO",         "HALT",        "INCF",
    "INCFSZ",       "INFSNZ",       "IORLW",        "IORWF",       "LCALL",
    "LFSR",         "LOG",          "MOVF",         "MOVFF",       "MOVFP",
    "MOVLB",        "MOVLR",        "MOVLW",        "MOVPF",       "MOVWF",
    "MULLW",        "MULWF",        "NEGF",         "NEGW",        "NOP",
    "OPTION",       "PAUSE",        "POP",          "PUSH",        "RCALL",
    "RESET",        "RETFIE",       "RETLW",        "RETURN",      "RLCF",
    "RLF",          "RLNCF",        "RRCF",         "RRF",         "RRNCF",
    "SETF",         "SLEEP",        "STOP",         "SUBFWB",      "SUBLW",
    "SUBWF",        "SUBWFB",       "SWAPF",        "TABLRD",      "TABLWT",
    "TBLRD",        "TBLRDPOSTDEC", "TBLRDPOSTINC", "TBLRDPREINC", "TBLWT",
    "TBLWTPOSTDEC", "TBLWTPOSTINC", "TBLWTPREINC",  "TLRD",        "TLWT",
    "TRAP",         "TRET",         "TRIS",         "TSTFSZ",      "WORD2",
    "XORLW",        "XORWF",        "BANKSEL",      "PAGESEL",
};

// The word is decoded to the first pattern in table order that it matches, and that pattern's
// field is then masked out and shifted down. A field the pattern lacks has mask 0 and so reads 0.
// For example, Quolm ADDWF word 0x2701 gives operand 0 = 0x01, operand 1 = 1 and operand 2 = 1.
uint16_t operandOf(uint16_t word, ProcessorFamily family, unsigned index) {
  const InstructionPattern &p = decodedPattern(familyPatterns(family), word);
  return fieldValue(p, index, word);
}

} // namespace

// Codes 1-98 index the table directly, so BANKSEL and PAGESEL get names even though no family
// decodes them. Code 0 and anything above 98 stop the program instead of reading null or past the
// end.
const char *mnemonicName(MnemonicCode code) {
  if (code == Mnem::NONE || code > Mnem::PAGESEL)
    ORV_FAIL("mginst");
  return mnemonicNames[code];
}

// The first pattern in table order wins, which is why overlapping rows such as Trell TRIS and
// CLRWDT rely on table order. A word that matches nothing stops the program inside decodedPattern.
MnemonicCode decodeOpcode(uint16_t word, ProcessorFamily family) {
  return decodedPattern(familyPatterns(family), word).cCode;
}

uint16_t getOperand0(uint16_t word, ProcessorFamily family) {
  return operandOf(word, family, 0);
}
uint16_t getOperand1(uint16_t word, ProcessorFamily family) {
  return operandOf(word, family, 1);
}
uint16_t getOperand2(uint16_t word, ProcessorFamily family) {
  return operandOf(word, family, 2);
}

// The index has to be checked here because cField holds only three entries. The fixed readers
// above skip the check because their index is a constant 0-2.
uint16_t getOperand(uint16_t word, ProcessorFamily family, unsigned index) {
  if (index > 2)
    ORV_FAIL("mginst");
  return operandOf(word, family, index);
}

// The family-specific entry points, each the general one for its family.
#define ORV_FAMILY_ENTRIES(F)                                                  \
  MnemonicCode decodeOpcode##F(uint16_t word) {                                \
    return decodeOpcode(word, F);                                              \
  }                                                                            \
  uint16_t getOperand0##F(uint16_t word) { return getOperand0(word, F); }      \
  uint16_t getOperand1##F(uint16_t word) { return getOperand1(word, F); }      \
  uint16_t getOperand2##F(uint16_t word) { return getOperand2(word, F); }

// Each use pastes the family enumerator onto the names, which defines decodeOpcodeTrell,
// getOperand0Trell and the rest as calls to the general functions.
ORV_FAMILY_ENTRIES(Trell)
ORV_FAMILY_ENTRIES(Brask)
ORV_FAMILY_ENTRIES(Vesk)
ORV_FAMILY_ENTRIES(Quolm)
