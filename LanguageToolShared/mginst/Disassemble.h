// Instruction text for listings (such as "ADDWF     0x5,0x1"; the two-word
// Quolm instructions take both words), and mnemonic lookup by name in any
// letter case.
//
// The returned text lives in a buffer per family that the next disassembly
// for that family overwrites. A family outside 1-4, or a first word that is
// no instruction of the family (test it with isValidWord first), stops the
// program with an assertion naming "mginst".
#pragma once

#include "mginst/Mnemonic.h"

// address: where the first word sits (a byte address in Quolm program memory;
// only Quolm branches use it). *wordsUsed is set to 1, or 2 when a two-word
// Quolm instruction took secondWord as its continuation.
const char *disassemble(uint32_t address, uint16_t word, uint16_t secondWord,
                        uint8_t *wordsUsed, ProcessorFamily family);
const char *disassembleTrell(uint32_t address, uint16_t word,
                             uint16_t secondWord, uint8_t *wordsUsed);
const char *disassembleBrask(uint32_t address, uint16_t word,
                             uint16_t secondWord, uint8_t *wordsUsed);
const char *disassembleVesk(uint32_t address, uint16_t word,
                            uint16_t secondWord, uint8_t *wordsUsed);
const char *disassembleQuolm(uint32_t address, uint16_t word,
                             uint16_t secondWord, uint8_t *wordsUsed);

// Compares the whole text (no trimming) with the family's mnemonics, ASCII
// letters folded; on a match stores the code and returns true, otherwise
// leaves *code untouched. BANKSEL and PAGESEL are never found.
bool lookupMnemonic(const char *text, MnemonicCode *code,
                    ProcessorFamily family);
