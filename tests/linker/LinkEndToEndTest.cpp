// Whole links through _orvane for each processor family, the output read
// back with the COFF reader: addresses, patched contents, symbols, line
// numbers, initial-data images, the init table, the stack, fill sections,
// stripping and the map files.
#include "ByteOrder.h"
#include "CoffBuilder.h"
#include "LinkerRun.h"
#include "MapText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every reloc() call below uses this type, so each patched word must end up equal to the full
// target address, as the le16 expectations check.
constexpr std::uint16_t kRelAll = 8; // the whole 16-bit value

// One processor family per test instance. The memories text must agree with numbers the tests
// hard-code: the fill test assumes a page ending at 0x3F, or 0x7F for the 8-bit family, and
// fillWord must equal that page's FILL value.
struct Family {
  const char *name;
  std::uint16_t deviceCode;
  // Picks the addressing: 8 means program memory is counted in bytes, any other width in words.
  std::uint32_t romWidthBits;
  std::uint16_t fillWord;
  const char *memories; // the memory lines of the command file
  bool retlwImages;     // initial data as one RETLW word per byte
  std::uint16_t retlw;  // RETLW opcode bits
  bool wideInitTable;   // 32-bit init-table fields
};

// clang-format off
const Family kFamilies[] = {
    {"Trell", 0x1001, 14, 0x3FFF, "CODEPAGE NAME=page START=0 END=0x3F FILL=0x3FFF\nDATABANK NAME=gpr START=0x20 END=0x6F\n", true, 0x3400, false},
    {"Brask", 0x2001, 16, 0xFFFF, "CODEPAGE NAME=page START=0 END=0x3F FILL=0xFFFF\nDATABANK NAME=gpr START=0x20 END=0x7F\n", false, 0, false},
    {"Vesk", 0x3001, 12, 0x0FFF, "CODEPAGE NAME=page START=0 END=0x3F FILL=0x0FFF\nDATABANK NAME=gpr START=0x08 END=0x1F\n", true, 0x0800, false},
    {"Quolm", 0x4001, 8, 0xFFFF, "CODEPAGE NAME=page START=0 END=0x7F FILL=0xFFFF\nDATABANK NAME=gpr START=0x00 END=0x7F\n", false, 0, true},
};
// clang-format on

std::uint32_t locationsPerWord(const Family &family) {
  // A 16-bit test word spans two program locations when addresses count bytes, and one otherwise.
  // For Quolm, helper lies 2 * 2 = 4 locations after start; for the other families it lies 2
  // after.
  return family.romWidthBits == 8 ? 2 : 1;
}

// Each TEST_P below runs once per kFamilies entry, and linkInputs writes fresh inputs into the
// work directory on every call.
class LinkFamily : public LinkerRun,
                   public ::testing::WithParamInterface<Family> {
protected:
  // a.o: an absolute reset word pointing at start, two code words (the
  // second patched with helper's address), initialised data; b.o: one
  // code word patched with buf's address and uninitialised data.
  void writeInputs() {
    const Family &f = GetParam();
    const std::uint32_t unit = locationsPerWord(f);
    // Offsets given to line() and symbolIn() are in program locations, so they scale with unit.
    // var is placed one byte into idat.
    cDir.write("a.o", CoffBuilder()
                          .processor(f.deviceCode, f.romWidthBits)
                          .section("reset", kScnTypeCode)
                          .at(0)
                          .words({0})
                          .reloc(0, "start", kRelAll)
                          .section("code", kScnTypeCode)
                          .words({0x1111, 0})
                          .reloc(2, "helper", kRelAll)
                          .line(5, 0)
                          .line(6, unit)
                          .section("idat", kScnTypeIdata)
                          .bytes({1, 2, 3})
                          .fileSymbol("a.asm")
                          .function("start", 0, "code")
                          .symbolIn("second", unit, "code", kClassLabel)
                          .global("var", 1, "idat")
                          .external("helper")
                          .symbol(".eof", 0, kScnNumDebug, kClassFile)
                          .fileBytes());
    // Both objects name their code section "code", so the linker merges them, and helper lands
    // right after a.o's two words.
    cDir.write("b.o", CoffBuilder()
                          .processor(f.deviceCode, f.romWidthBits)
                          .section("code", kScnTypeCode)
                          .words({0})
                          .reloc(0, "buf", kRelAll)
                          .section("bss", kScnTypeUdata)
                          .zeros(2)
                          .fileSymbol("b.asm")
                          .global("helper", 0, "code")
                          .global("buf", 0, "bss")
                          .symbol(".eof", 0, kScnNumDebug, kClassFile)
                          .fileBytes());
    // The four-byte stack becomes the .stack section that WritesInitialDataImagesAndTheInitTable
    // checks.
    cDir.write("link.lkr", std::string(f.memories) + "STACK SIZE=4\n");
  }

  // Appends extra switches after the fixed arguments. A nonzero exit fails the test with the
  // linker's output attached, but the result file is still read, so callers assert on the returned
  // pointer.
  std::unique_ptr<Coff> linkInputs(std::vector<std::string> extra = {}) {
    writeInputs();
    std::vector<std::string> args = {"a.o", "b.o", "link.lkr", "/o", "out.cof"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult result = link(args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return Coff::make(cDir.file("out.cof"));
  }
};

const scnhdr &header(const Coff &coff, const std::string &name) {
  return coff.cScnHdr.at(name);
}

// Returns an empty vector for a section with no raw data, such as bss.
Bytes contents(const Coff &coff, const std::string &name) {
  const auto it = coff.cRawData.find(name);
  if (it == coff.cRawData.end())
    return {};
  return Bytes(it->second.bytes(), it->second.bytes() + it->second.size());
}

// Builds expected contents as little-endian 16-bit words, keeping only the low 16 bits of each
// value; 0x1234 gives 34 12.
Bytes le16(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t value : values) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return out;
}

// Builds four bytes per value, lowest first, for the wide init-table fields; 3 gives 03 00 00 00.
Bytes le32(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t value : values)
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  return out;
}

// Produces the program-memory form of initial data. Families without RETLW images keep the bytes
// unchanged. Otherwise each byte becomes a word: the data byte low, then the opcode's high byte.
// For Trell, byte 2 becomes 02 34.
Bytes romImage(const Family &f, const Bytes &bytes) {
  if (!f.retlwImages)
    return bytes;
  Bytes image;
  for (std::uint8_t b : bytes) {
    image.push_back(b);
    image.push_back(static_cast<std::uint8_t>(f.retlw >> 8));
  }
  return image;
}

// The first entry of that name; with definedOnly, the first one that
// names a section.
const syment *findSymbol(const Coff &coff, const std::string &name,
                         bool definedOnly = true) {
  // Advances by 1 + n_numaux so auxiliary entries are never compared as names. definedOnly skips
  // entries whose n_scnum is zero or negative, which includes undefined references.
  for (std::size_t i = 0; i < coff.cSymbolTbl.size();
       i += 1 + coff.cSymbolTbl[i].n_numaux) {
    const syment &sym = coff.cSymbolTbl[i];
    if (definedOnly && sym.n_scnum <= 0)
      continue;
    if (Coff::getName(sym, coff.cStringTbl) == name)
      return &sym;
  }
  return nullptr;
}

// Searches linearly by name and returns 0 when the section is absent, so two missing sections
// would compare equal.
int sectionNumber(const Coff &coff, const std::string &name) {
  for (const auto &entry : coff.cScnNum)
    if (entry.second == name)
      return entry.first;
  return 0;
}

TEST_P(LinkFamily, PlacesAndPatchesEverySection) {
  const Family &f = GetParam();
  const std::unique_ptr<Coff> out = linkInputs();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cFileHdr.f_flags, 0x0002);
  EXPECT_EQ(out->cOptHdr.proc_type, f.deviceCode);
  EXPECT_EQ(out->cOptHdr.rom_width_bits, f.romWidthBits);
  // Only the first relocation list is inspected: the table must be empty, or its first entry's
  // list must be.
  EXPECT_TRUE(out->cReloc.empty() || out->cReloc.begin()->second.empty());

  // helper is b.o's word, merged after a.o's two code words, so it lies two words past the start
  // of code. buf is the first byte of bss.
  const std::uint32_t code = header(*out, "code").s_paddr;
  const std::uint32_t helper = code + 2 * locationsPerWord(f);
  const std::uint32_t buf = header(*out, "bss").s_paddr;
  EXPECT_EQ(contents(*out, "reset"), le16({code}));
  EXPECT_EQ(contents(*out, "code"), le16({0x1111, helper, buf}));
  EXPECT_EQ(header(*out, "code").s_flags, kScnCode);
  EXPECT_EQ(header(*out, "bss").s_flags, kScnUdata);
  EXPECT_EQ(header(*out, "bss").s_size, 2u);
  // Uninitialised data has no raw-data pointer in the output.
  EXPECT_EQ(header(*out, "bss").s_scnptr, 0u);
  // reset was built with .at(0), so it keeps address 0 and carries the absolute flag.
  EXPECT_EQ(header(*out, "reset").s_flags, kScnCode | kScnAbsolute);
  EXPECT_EQ(header(*out, "reset").s_paddr, 0u);
}

TEST_P(LinkFamily, WritesInitialDataImagesAndTheInitTable) {
  const Family &f = GetParam();
  const std::unique_ptr<Coff> out = linkInputs();
  ASSERT_NE(out, nullptr);
  const std::uint32_t data = header(*out, "idat").s_paddr;
  // idat_i holds the ROM copy of idat's initial bytes, stored in RETLW form where the family uses
  // it.
  const std::uint32_t image = header(*out, "idat_i").s_paddr;
  EXPECT_EQ(contents(*out, "idat"), (Bytes{1, 2, 3}));
  EXPECT_EQ(header(*out, "idat").s_flags, kScnIdata);
  EXPECT_EQ(contents(*out, "idat_i"), romImage(f, {1, 2, 3}));
  EXPECT_EQ(header(*out, "idat_i").s_flags, kScnRomdata);
  // The image section must be numbered right after the data section it initialises.
  EXPECT_EQ(sectionNumber(*out, "idat_i"), sectionNumber(*out, "idat") + 1);

  // The table starts with the entry count, 1, followed by one entry: image address, data address
  // and byte count 3. Quolm uses 32-bit fields. The whole table is then stored like any ROM data,
  // so RETLW families spread each of its bytes over a word.
  Bytes table = le16({1});
  const Bytes entry =
      f.wideInitTable ? le32({image, data, 3}) : le16({image, data, 3});
  table.insert(table.end(), entry.begin(), entry.end());
  EXPECT_EQ(contents(*out, ".cinit"), romImage(f, table));
  EXPECT_EQ(header(*out, ".cinit").s_flags, kScnRomdata);

  EXPECT_EQ(header(*out, ".stack").s_size, 4u);
  EXPECT_EQ(header(*out, ".stack").s_flags, kScnUdata);
}

TEST_P(LinkFamily, FillsEveryFreeProgramLocationWithThePattern) {
  const Family &f = GetParam();
  const std::unique_ptr<Coff> out = linkInputs();
  ASSERT_NE(out, nullptr);
  // Bytes per program location and the last page address; both must match the memories of
  // kFamilies.
  const std::uint32_t bytesPerLoc = f.romWidthBits == 8 ? 1 : 2;
  const std::uint32_t pageEnd = f.romWidthBits == 8 ? 0x7F : 0x3F;
  // Counts how many code or ROM-data sections cover each page location. Every count must end at
  // exactly 1, so sections may neither overlap nor leave a gap.
  std::vector<int> covered(pageEnd + 1, 0);
  int fills = 0;
  for (const auto &number : out->cScnNum) {
    const scnhdr &hdr = header(*out, number.second);
    if (Coff::scnType(hdr) != kScnTypeCode &&
        Coff::scnType(hdr) != kScnTypeRomdata)
      continue;
    // Rounds up: idat_i's 3 bytes at 2 bytes per location take 2 locations.
    const std::uint32_t locs = (hdr.s_size + bytesPerLoc - 1) / bytesPerLoc;
    for (std::uint32_t loc = hdr.s_paddr; loc < hdr.s_paddr + locs; ++loc)
      ++covered.at(loc);
    // rfind at position 0 is a prefix test. Only .fill_ sections get the name and content checks
    // below.
    if (number.second.rfind(".fill_", 0) != 0)
      continue;
    ++fills;
    // Fill sections must be numbered .fill_1, .fill_2 and so on, in the order cScnNum yields them.
    EXPECT_EQ(number.second, ".fill_" + std::to_string(fills));
    EXPECT_EQ(hdr.s_flags, kScnCode);
    const Bytes bytes = contents(*out, number.second);
    // Even bytes must hold the fill word's low byte and odd bytes its high byte; 0x3FFF reads FF
    // 3F.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(bytes[i], i % 2 ? f.fillWord >> 8 : f.fillWord & 0xFF);
  }
  EXPECT_GT(fills, 0);
  EXPECT_EQ(covered, std::vector<int>(pageEnd + 1, 1));
}

TEST_P(LinkFamily, GivesSymbolsAndLineNumbersTheirFinalValues) {
  const Family &f = GetParam();
  const std::unique_ptr<Coff> out = linkInputs();
  ASSERT_NE(out, nullptr);
  const std::uint32_t code = header(*out, "code").s_paddr;
  const std::uint32_t unit = locationsPerWord(f);
  struct Expected {
    const char *name;
    std::uint32_t value;
    const char *section;
  };
  // second sits one word, that is unit locations, after start, and var one byte into idat. The
  // value and section number of each entry are both checked.
  const Expected symbols[] = {
      {"start", code, "code"},
      {"second", code + unit, "code"},
      {"var", header(*out, "idat").s_paddr + 1, "idat"},
      {"helper", code + 2 * unit, "code"},
      {"buf", header(*out, "bss").s_paddr, "bss"},
  };
  for (const Expected &e : symbols) {
    SCOPED_TRACE(e.name);
    const syment *sym = findSymbol(*out, e.name);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->n_value, e.value);
    EXPECT_EQ(sym->n_scnum, sectionNumber(*out, e.section));
  }
  // a.o's reference comes first and holds the resolved value.
  const syment *reference = findSymbol(*out, "helper", false);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->n_scnum, kScnNumUndefined);
  EXPECT_EQ(reference->n_value, code + 2 * unit);

  // Line entries keep their numbers and move with the merged code section: offset unit becomes
  // code + unit.
  const std::vector<coff_lineno> &lines = out->cLineNum.at("code");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].l_lnno, 5);
  EXPECT_EQ(lines[0].l_paddr, code);
  EXPECT_EQ(lines[1].l_lnno, 6);
  EXPECT_EQ(lines[1].l_paddr, code + unit);
  EXPECT_EQ(lines[0].l_srcndx, 0u);
}

TEST_P(LinkFamily, StripDropsSymbolsAndLineNumbers) {
  const std::unique_ptr<Coff> out = linkInputs({"/s"});
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cFileHdr.f_flags, 0x0086);
  EXPECT_TRUE(out->cSymbolTbl.empty());
  // With no symbol table, the pointer to it must be zero as well.
  EXPECT_EQ(out->cFileHdr.f_symptr, 0u);
  for (const auto &entry : out->cLineNum)
    EXPECT_TRUE(entry.second.empty()) << entry.first;
  // Contents are patched all the same.
  EXPECT_EQ(contents(*out, "reset"), le16({header(*out, "code").s_paddr}));
}

TEST_P(LinkFamily, WritesTheMapFileOverTheErrorMapFile) {
  const std::unique_ptr<Coff> out = linkInputs({"/m", "out.map"});
  ASSERT_NE(out, nullptr);
  const std::string map = cDir.read("out.map");
  // The map must begin with the full map's heading rather than the error map's.
  EXPECT_EQ(map.rfind("ORVANE 2.40.00, Linker\nLinker Map File - Created ", 0),
            0u);
  // Each placed section, including the generated .fill_1, must appear as a space-delimited word.
  for (const char *section : {"reset", "code", "idat_i", ".cinit", ".fill_1",
                              "idat", "bss", ".stack"})
    EXPECT_NE(map.find(std::string(" ") + section + " "), std::string::npos)
        << section;
  EXPECT_NE(map.find("                    start "), std::string::npos);
  // The phrase "partial map file" must appear nowhere in a successful map.
  EXPECT_EQ(map.find("partial map file"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, LinkFamily, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &info) {
                           return std::string(info.param.name);
                         });

// The map file with its time line replaced.
std::string maskedMap(const std::string &text) {
  // 8 is the length of "Created ", so the result keeps that word and puts <time> in place of the
  // rest of the line. Text with no marker, or no newline after it, is returned unchanged.
  const std::size_t from = text.find("Created ");
  const std::size_t to = text.find('\n', from);
  if (from == std::string::npos || to == std::string::npos)
    return text;
  return text.substr(0, from + 8) + "<time>" + text.substr(to);
}

// Fixture for map-file tests that link a single hand-built object with no families involved.
class LinkMapFile : public LinkerRun {
protected:
  // One object and a command file with room to spare.
  void writeSmallLink() {
    cDir.write("a.o", CoffBuilder()
                          .processor(0x1001)
                          .section("code", kScnTypeCode)
                          .words({0x2800, 0x0000})
                          .global("start", 0, "code")
                          .fileBytes());
    // A 128-location page, far more than the two code words need.
    cDir.write("link.lkr", "CODEPAGE NAME=page START=0 END=0x7F\n");
  }
};

TEST_F(LinkMapFile, WritesTheExactMapOfASmallLink) {
  cDir.write("a.o", CoffBuilder()
                        .processor(0x1001)
                        .section("reset", kScnTypeCode)
                        .at(0)
                        .words({0x2800})
                        .section("vars", kScnTypeUdata)
                        .at(0x20)
                        .zeros(1)
                        .fileSymbol("a.asm")
                        .function("start", 0, "reset")
                        .symbolIn("flag", 0x20, "vars", kClassStatic)
                        .fileBytes());
  // A 32-location page from 0 to 0x1F, and a bank that holds vars at its absolute address 0x20.
  cDir.write("link.lkr", "CODEPAGE NAME=page START=0 END=0x1F\n"
                         "DATABANK NAME=gpr START=0x20 END=0x2F\n");
  const ProcessResult result =
      link({"a.o", "link.lkr", "/m", "out.map", "/o", "out.cof", "/q"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // Besides reset and vars, a 4-byte .cinit is placed at 0x1. With reset that covers 3 of 32
  // locations, and 3/32 = 9.375% is printed as 9%.
  EXPECT_EQ(
      maskedMap(cDir.read("out.map")),
      mapHead("<time>") +
          "                    reset       code   0x000000    program   "
          "0x000002\n"
          "                   .cinit    romdata   0x000001    program   "
          "0x000004\n"
          "                     vars      udata   0x000020       data   "
          "0x000001\n" +
          kUsageHead +
          "                            0x000000    0x000002      \n"
          "            3 out of 32 program addresses used, program memory "
          "utilization is 9%\n" +
          symbolsHead("Name") +
          "                    start   0x000000    program     extern "
          "a.asm                    \n"
          "                     flag   0x000020       data     static "
          "a.asm                    \n" +
          symbolsHead("Address") +
          "                    start   0x000000    program     extern "
          "a.asm                    \n"
          "                     flag   0x000020       data     static "
          "a.asm                    \n"
          "\n"
          "\n");
}

TEST_F(LinkMapFile, LeavesTheErrorMapAndNoOutputWhenAllocationFails) {
  cDir.write("a.o", CoffBuilder()
                        .processor(0x1001)
                        .section("reset", kScnTypeCode)
                        .at(0)
                        .words({0x2800})
                        .section("big", kScnTypeCode)
                        .words(std::vector<std::uint16_t>(16, 0))
                        .fileBytes());
  // The page holds 8 locations while big needs 16 words, 0x20 bytes, so allocation of big fails.
  cDir.write("link.lkr", "CODEPAGE NAME=page START=0 END=0x7\n"
                         "DATABANK NAME=gpr START=0x20 END=0x2F\n");
  const ProcessResult result =
      link({"a.o", "link.lkr", "/m", "out.map", "/o", "out.cof"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Error - section 'big' can not fit the section. "
                        "Section 'big' length=0x00000020\n");
  EXPECT_FALSE(cDir.exists("out.cof"));
  // The error map lists each memory with what was placed before the failure: reset and .cinit in
  // page, and nothing in gpr.
  EXPECT_EQ(maskedMap(cDir.read("out.map")),
            errorMapHead("<time>") + "CODEPAGES:\n" + kMemoryHead +
                "      page     0x0000     0x0007                reset     "
                "0x0000     "
                "0x0002\n"
                "                                               .cinit     "
                "0x0001     "
                "0x0004\n"
                "\n"
                "\n"
                "SHAREBANKS:\n"
                "\n"
                "DATABANKS:\n" +
                kMemoryHead +
                "       gpr     0x0020     0x002f                              "
                "       "
                "      \n"
                "\n"
                "\n"
                "ACCESSBANKS:\n"
                "\n");
}

TEST_F(LinkMapFile, KeepsAnOldOutputWhenTheLinkFails) {
  cDir.write("out.cof", "old contents");
  // missing is never defined, so the link fails after the command-line checks, and the existing
  // out.cof must keep its old text.
  cDir.write("a.o", CoffBuilder()
                        .processor(0x1001)
                        .section("code", kScnTypeCode)
                        .words({0})
                        .reloc(0, "missing", kRelAll)
                        .external("missing")
                        .fileBytes());
  cDir.write("link.lkr", "CODEPAGE NAME=page START=0 END=0x7\n");
  const ProcessResult result = link({"a.o", "link.lkr", "/o", "out.cof"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cDir.read("out.cof"), "old contents");
}

// The map is made while the output is written: it must still replace the
// error map only when the output was written, and speak after it.
TEST_F(LinkMapFile, KeepsTheErrorMapWhenTheOutputCannotBeWritten) {
  writeSmallLink();
  const ProcessResult result =
      link({"a.o", "link.lkr", "/m", "out.map", "/o", "nodir/out.cof"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Error - Could not open Coff file 'nodir/out.cof' "
                        "for writing.\n");
  EXPECT_EQ(maskedMap(cDir.read("out.map"))
                .rfind("ORVANE 2.40.00, Linker\nLinker Error Map File", 0),
            0u);
}

TEST_F(LinkMapFile, ReportsAMapItCannotWriteAfterWritingTheOutput) {
  writeSmallLink();
  // Here only the map's directory is absent. The output is written first and survives, yet the run
  // still exits 1.
  const ProcessResult result =
      link({"a.o", "link.lkr", "/m", "nodir/out.map", "/o", "out.cof"});
  EXPECT_EQ(result.exitCode, 1);
  // The test expects the same message twice.
  EXPECT_EQ(result.err,
            "Error - Could not open map file 'nodir/out.map' for writing.\n"
            "Error - Could not open map file 'nodir/out.map' for writing.\n");
  EXPECT_TRUE(cDir.exists("out.cof"));
}

// A FIFO takes one map: the full map when the link succeeds, the error
// map when it fails after allocation; a second open would wait for ever
// for a reader that has gone.
TEST_F(LinkMapFile, WritesOneMapIntoAFifo) {
  struct FifoCase {
    const char *what;
    const char *lkr;
    std::string output;
    int exitCode;
    const char *mapStart;
  };
  // clang-format off
  const FifoCase cases[] = {
      {"linked", "CODEPAGE NAME=page START=0 END=0x7F\n", "out.cof", 0, "ORVANE 2.40.00, Linker\nLinker Map File"},
      {"allocation fails", "CODEPAGE NAME=page START=0 END=0x0\n", "out.cof", 1, "ORVANE 2.40.00, Linker\nLinker Error Map File"},
      {"output not written", "CODEPAGE NAME=page START=0 END=0x7F\n", "nodir/out.cof", 1, "ORVANE 2.40.00, Linker\nLinker Error Map File"},
  };
  // clang-format on
  writeSmallLink();
  // The FIFO is made once; every case writes into it again with a new reader.
  ASSERT_EQ(mkfifo(cDir.file("map.fifo").c_str(), 0600), 0);
  for (const FifoCase &test : cases) {
    SCOPED_TRACE(test.what);
    // The second case's one-location page cannot hold the two code words, so allocation fails.
    cDir.write("link.lkr", test.lkr);
    FifoReader reader(cDir.file("map.fifo"));
    ProcessOptions options;
    options.workDir = cDir.path();
    // The timeout bounds a run that would otherwise block forever on a second open of the FIFO.
    options.timeoutSeconds = 30;
    // runProcess is called directly so the working directory and timeout can be passed.
    const ProcessResult result = runProcess(
        programPath("_orvane"),
        {"a.o", "link.lkr", "/m", "map.fifo", "/o", test.output, "/q"},
        options);
    EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
    const std::string map = reader.finish();
    EXPECT_EQ(map.rfind(test.mapStart, 0), 0u) << map;
    // Searching from offset 1 catches a second heading if two maps were written.
    EXPECT_EQ(map.find("ORVANE", 1), std::string::npos) << map;
  }
}

} // namespace
