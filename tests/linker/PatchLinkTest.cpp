// Relocation patching through the linker: one object per family with an
// absolute code section and absolute symbols, linked with _orvane and read
// back from the output file.
#include "CoffBuilder.h"
#include "LinkerRun.h"
#include "linker/RelocTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::uint16_t>;

// Words of the section, the relocations at their first word, and the words
// the linker must leave there.
struct Patch {
  // Label passed to SCOPED_TRACE in expectLinked, so a mismatch names the patch that failed.
  const char *what;
  // Each type becomes its own relocation on the patch's first word, all with the same symbol and
  // addend. The Quolm register cases stack F and ACCESS on one word this way.
  std::vector<std::uint16_t> types;
  std::string symbol;
  Words before;
  Words after;
  // Passed unchanged to every relocation of the patch. The Trell "low, with addend" case sets it
  // to 2, so the low byte comes from 0x1234 + 2 = 0x1236 and gives 0x3036.
  std::int16_t addend = 0;
};

// Absolute external symbol whose value is already final, so the linker places nothing for it.
struct Symbol {
  std::string name;
  std::uint32_t value;
};

// Everything one link run needs. deviceCode goes to the builder's processor field, commandFile is
// written out as t.lkr, and the patches are laid out back to back in ".code".
struct FamilyLink {
  const char *family;
  std::uint16_t deviceCode;
  std::string commandFile;
  std::vector<Symbol> symbols;
  std::vector<Patch> patches;
};

// Builds one object with ".code" at address 0, holding every patch's before words in table order.
// offset tracks the byte position of each patch's first word, so in the Trell table "call" sits at
// byte 0, "goto" at byte 2 and "banksel" at byte 12.
CoffBuilder objectFor(const FamilyLink &link) {
  CoffBuilder builder;
  builder.processor(link.deviceCode).section(".code", kScnTypeCode).at(0);
  std::uint32_t offset = 0;
  for (const Patch &patch : link.patches) {
    builder.words(patch.before);
    for (std::uint16_t type : patch.types)
      builder.reloc(offset, patch.symbol, type, patch.addend);
    // Advances by the before words, two bytes each, so the next patch's relocations land on its
    // own first word. Growing by after.size() instead would move them whenever the two lengths
    // differ.
    offset += std::uint32_t(2 * patch.before.size());
  }
  for (const Symbol &symbol : link.symbols)
    builder.symbol(symbol.name, symbol.value, kScnNumAbsolute, kClassExternal);
  // The section's own reference for the size and end relocations.
  builder.external("..code");
  // The builder is returned by value. expectLinked only asks it for fileBytes().
  return builder;
}

// Decodes a section's raw bytes as little-endian 16-bit words, low byte first. If the section is
// missing, the result is empty, which trips expectLinked's ASSERT_LE instead of reading past the
// end. A trailing odd byte is dropped.
Words sectionWords(const Coff &coff, const std::string &name) {
  Words words;
  const auto raw = coff.cRawData.find(name);
  if (raw == coff.cRawData.end())
    return words;
  for (std::uint32_t i = 0; i + 1 < raw->second.size(); i += 2)
    words.push_back(std::uint16_t(raw->second.bytes()[i] |
                                  raw->second.bytes()[i + 1] << 8));
  return words;
}

class PatchLinkTest : public LinkerRun {
protected:
  // Writes the object and command file into the test directory and runs the linker. It requires
  // exit code 0, then reads t.out back as COFF. Each patch's words are compared at the word
  // position where objectFor put them.
  void expectLinked(const FamilyLink &link) {
    SCOPED_TRACE(link.family);
    cDir.write("t.o", objectFor(link).fileBytes());
    cDir.write("t.lkr", link.commandFile);
    // The parameter named link hides the fixture's link member, so the call goes through this->.
    const ProcessResult result = this->link({"t.o", "t.lkr", "/o", "t.out"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // A null result means the output could not be read as COFF, and the ASSERT then ends the test
    // before it is dereferenced.
    const std::unique_ptr<Coff> out = Coff::make(cDir.path() + "/t.out");
    ASSERT_TRUE(out);
    const Words words = sectionWords(*out, ".code");
    std::size_t at = 0;
    for (const Patch &patch : link.patches) {
      SCOPED_TRACE(patch.what);
      // Keeps the iterator arithmetic below inside the output words when the linked section came
      // out shorter than expected.
      ASSERT_LE(at + patch.after.size(), words.size());
      EXPECT_EQ(
          Words(words.begin() + at, words.begin() + at + patch.after.size()),
          patch.after);
      // Steps by before.size() so that at stays in step with objectFor's offset, which counts
      // bytes where this counts words.
      at += patch.before.size();
    }
  }

  // Expects the run to fail with exit code 1, with stderr exactly equal to "Error - " plus the
  // message and a newline. Reading t.out must then give an empty string.
  void expectRefusedLink(const CoffBuilder &object,
                         const std::string &commandFile,
                         const std::string &message) {
    cDir.write("t.o", object.fileBytes());
    cDir.write("t.lkr", commandFile);
    const ProcessResult result = link({"t.o", "t.lkr", "/o", "t.out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error - " + message + "\n");
    EXPECT_EQ(readFile(cDir.path() + "/t.out"), "");
  }
};

// One code page and one data bank per family, in the text format the linker reads from t.lkr. The
// Quolm commands add an access bank below its data bank.
const char *const kTrellCommands = "CODEPAGE NAME=page START=0x0 END=0x7FF\n"
                                   "DATABANK NAME=gpr0 START=0x20 END=0x6F\n";
const char *const kBraskCommands = "CODEPAGE NAME=page START=0x0 END=0x1FFF\n"
                                   "DATABANK NAME=gpr0 START=0x20 END=0xFF\n";
const char *const kVeskCommands = "CODEPAGE NAME=page START=0x0 END=0x1FF\n"
                                  "DATABANK NAME=gpr0 START=0x08 END=0x1F\n";
const char *const kQuolmCommands =
    "CODEPAGE NAME=page START=0x0 END=0x7FFF\n"
    "ACCESSBANK NAME=accessram START=0x0 END=0x5F\n"
    "DATABANK NAME=gpr0 START=0x60 END=0xFF\n";

// The expected words are the before words with fields from the symbol merged in. For example,
// "call" keeps 0x2000 and takes 0x234 from 0x1234, giving 0x2234. "high" takes 0x12 into 0x3000,
// giving 0x3012.
TEST_F(PatchLinkTest, PatchesEveryTrellRelocationType) {
  // clang-format off
  expectLinked(
      {"Trell",
       0x1055, // four pages, four banks
       kTrellCommands,
       {{"fn", 0x1234}, {"reg", 0x1A5}},
       {
           {"call", {RELOCT_CALL}, "fn", {0x2000}, {0x2234}},
           {"goto", {RELOCT_GOTO}, "fn", {0x2800}, {0x2A34}},
           {"high", {RELOCT_HIGH}, "fn", {0x3000}, {0x3012}},
           {"low, with addend", {RELOCT_LOW}, "fn", {0x3000}, {0x3036}, 2},
           {"all", {RELOCT_ALL}, "fn", {0x0000}, {0x1234}},
           {"file register", {RELOCT_F}, "reg", {0x0080}, {0x00A5}},
           {"banksel", {RELOCT_BANKSEL}, "reg", {0, 0}, {0x1683, 0x1703}},
           {"ibanksel", {RELOCT_IBANKSEL}, "reg", {0}, {0x1783}},
           {"pagesel", {RELOCT_PAGESEL}, "fn", {0, 0}, {0x3012, 0x008A}},
           {"pagesel_wreg", {RELOCT_PAGESEL_WREG}, "fn", {0, 0}, {0x3012, 0x008A}},
           {"pagesel_bits", {RELOCT_PAGESEL_BITS}, "fn", {0, 0}, {0x118A, 0x160A}},
       }});
  // clang-format on
}

// With fn = 0x3ABC, "high" merges 0x3A into 0xB000 to give 0xB03A, and "low" merges 0xBC. For reg
// = 0x345, "file register" keeps the low byte 0x45 (0x0145), while "movlr" and "banksel" put bank
// 3 at bits 4 to 7 (0xBA30).
TEST_F(PatchLinkTest, PatchesEveryBraskRelocationType) {
  // clang-format off
  expectLinked(
      {"Brask",
       0x2008, // two pages, eight banks
       kBraskCommands,
       {{"fn", 0x3ABC}, {"reg", 0x345}, {"sfr", 0x310}},
       {
           {"call", {RELOCT_CALL}, "fn", {0xE000}, {0xFABC}},
           {"goto", {RELOCT_GOTO}, "fn", {0xC000}, {0xDABC}},
           {"high", {RELOCT_HIGH}, "fn", {0xB000}, {0xB03A}},
           {"low", {RELOCT_LOW}, "fn", {0xB000}, {0xB0BC}},
           {"all", {RELOCT_ALL}, "fn", {0x0000}, {0x3ABC}},
           {"p", {RELOCT_P}, "reg", {0x0000}, {0x0500}},
           {"file register", {RELOCT_F}, "reg", {0x0100}, {0x0145}},
           {"movlr", {RELOCT_MOVLR}, "reg", {0xBA00}, {0xBA30}},
           {"movlb", {RELOCT_MOVLB}, "reg", {0xB800}, {0xB803}},
           {"banksel of a gpr", {RELOCT_BANKSEL}, "reg", {0}, {0xBA30}},
           {"ibanksel of an sfr", {RELOCT_IBANKSEL}, "sfr", {0}, {0xB803}},
           {"pagesel", {RELOCT_PAGESEL}, "fn", {0, 0}, {0xB03A, 0x0103}},
           {"pagesel_wreg", {RELOCT_PAGESEL_WREG}, "fn", {0, 0}, {0xB03A, 0x0103}},
       }});
  // clang-format on
}

// With fn = 0x2AB, "call" and "goto" take the low byte 0xAB and "high" takes 0x02. "tris" merges
// the port value 6 into an all-zero word.
TEST_F(PatchLinkTest, PatchesEveryVeskRelocationType) {
  // clang-format off
  expectLinked(
      {"Vesk",
       0x301A, // four pages, four banks
       kVeskCommands,
       {{"fn", 0x2AB}, {"reg", 0x47}, {"port", 6}},
       {
           {"call", {RELOCT_CALL}, "fn", {0x900}, {0x9AB}},
           {"goto", {RELOCT_GOTO}, "fn", {0xA00}, {0xAAB}},
           {"high", {RELOCT_HIGH}, "fn", {0xC00}, {0xC02}},
           {"low", {RELOCT_LOW}, "fn", {0xC00}, {0xCAB}},
           {"all", {RELOCT_ALL}, "fn", {0x000}, {0x2AB}},
           {"file register", {RELOCT_F}, "reg", {0x020}, {0x027}},
           {"tris", {RELOCT_TRIS}, "port", {0x000}, {0x006}},
           {"banksel", {RELOCT_BANKSEL}, "reg", {0, 0}, {0x4A4, 0x5C4}},
           {"ibanksel", {RELOCT_IBANKSEL}, "reg", {0, 0}, {0x4A4, 0x5C4}},
           {"pagesel", {RELOCT_PAGESEL}, "fn", {0, 0}, {0x5A3, 0x4C3}},
           {"pagesel_bits", {RELOCT_PAGESEL_BITS}, "fn", {0, 0}, {0x5A3, 0x4C3}},
       }});
  // clang-format on
}

// Calls count in words, so 0x1234 / 2 = 0x91A. "call" takes 0x1A and "call, second word" takes
// 0x09. The branches also count words: -34 / 2 = -17 is 0x7EF in 11 bits (0xD7EF), and -36 / 2 =
// -18 is 0xEE in 8 bits (0xE0EE). The size 44 is 0x2C.
TEST_F(PatchLinkTest, PatchesEveryQuolmRelocationType) {
  // 22 words (44 bytes) at 0: the section's last byte is 0x2B.
  // clang-format off
  expectLinked(
      {"Quolm",
       0x400B,
       kQuolmCommands,
       {{"fn", 0x1234}, {"reg", 0x345}, {"acc", 0x45}, {"loop", 0}},
       {
           {"call", {RELOCT_CALL}, "fn", {0xEC00}, {0xEC1A}},
           {"call, second word", {RELOCT_CALL2}, "fn", {0xF000}, {0xF009}},
           {"goto", {RELOCT_GOTO}, "fn", {0xEF00}, {0xEF1A}},
           {"high", {RELOCT_HIGH}, "fn", {0x0E00}, {0x0E12}},
           {"low", {RELOCT_LOW}, "fn", {0x0E00}, {0x0E34}},
           {"upper", {RELOCT_UPPER}, "fn", {0x0E00}, {0x0E00}},
           {"all", {RELOCT_ALL}, "fn", {0x0000}, {0x1234}},
           {"banksel", {RELOCT_BANKSEL}, "reg", {0x0100}, {0x0103}},
           {"ibanksel", {RELOCT_IBANKSEL}, "reg", {0x0100}, {0x0103}},
           {"movlb", {RELOCT_MOVLB}, "reg", {0x0100}, {0x0103}},
           {"banked register", {RELOCT_F, RELOCT_ACCESS}, "reg", {0x6E00}, {0x6F45}},
           {"access register", {RELOCT_F, RELOCT_ACCESS}, "acc", {0x6F00}, {0x6E45}},
           {"lfsr high", {RELOCT_LFSR1}, "reg", {0xEE00}, {0xEE03}},
           {"lfsr low", {RELOCT_LFSR2}, "reg", {0xF000}, {0xF045}},
           {"movff source", {RELOCT_FF1}, "reg", {0xC000}, {0xC345}},
           {"movff destination", {RELOCT_FF2}, "reg", {0xF000}, {0xF345}},
           // At byte 32, 34 bytes back from the next word.
           {"bra", {RELOCT_BRA}, "loop", {0xD000}, {0xD7EF}},
           // At byte 34, 36 bytes back.
           {"condbra", {RELOCT_CONDBRA}, "loop", {0xE000}, {0xE0EE}},
           {"section size", {RELOCT_SCNSZ_LOW}, "..code", {0x0E00}, {0x0E2C}},
           {"section size high", {RELOCT_SCNSZ_HIGH}, "..code", {0x0E00}, {0x0E00}},
           {"section end", {RELOCT_SCNEND_LOW}, "..code", {0x0E00}, {0x0E2B}},
           {"section end, lfsr", {RELOCT_SCNEND_LFSR2}, "..code", {0xF000}, {0xF02B}},
       }});
  // clang-format on
}

// Vesk's code page ends at 0x1FF, so 0x100 is the first address of its upper half, and the call is
// refused. The message carries an embedded newline and a leading space, and both must match
// exactly.
TEST_F(PatchLinkTest, RefusesAVeskCallIntoTheUpperHalfOfAPage) {
  expectRefusedLink(CoffBuilder()
                        .processor(0x301A)
                        .section(".code", kScnTypeCode)
                        .at(0)
                        .words({0x900})
                        .reloc(0, "far", RELOCT_CALL)
                        .symbol("far", 0x100, kScnNumAbsolute, kClassExternal),
                    kVeskCommands,
                    "file './t.o', section '.code', performs a call to \n "
                    "symbol 'far' which is not in the lower half of a page.");
}

// The pagesel sits on the last word, at byte 2 of a 4-byte section. The Trell table shows pagesel
// writing two words, so its second word would fall past the data.
TEST_F(PatchLinkTest, RefusesARelocationOutsideTheSectionData) {
  expectRefusedLink(CoffBuilder()
                        .processor(0x1055)
                        .section(".code", kScnTypeCode)
                        .at(0)
                        .words({0, 0})
                        .reloc(2, "fn", RELOCT_PAGESEL)
                        .symbol("fn", 0x800, kScnNumAbsolute, kClassExternal),
                    kTrellCommands,
                    "file './t.o', section '.code', relocation outside the "
                    "section data.");
}

// 0x11 is an odd byte address, so a relative branch to it is refused with the word-alignment text.
// That text speaks of call or goto even though the instruction is a branch.
TEST_F(PatchLinkTest, RefusesAnOddQuolmBranchTarget) {
  expectRefusedLink(
      CoffBuilder()
          .processor(0x400B)
          .section(".code", kScnTypeCode)
          .at(0)
          .words({0xD000})
          .reloc(0, "odd", RELOCT_BRA)
          .symbol("odd", 0x11, kScnNumAbsolute, kClassExternal),
      kQuolmCommands,
      "file './t.o', section '.code', Symbol 'odd' is not word-aligned.\nIt "
      "cannot be used as the target of a call or goto instruction.");
}

} // namespace
