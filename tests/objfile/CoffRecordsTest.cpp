/*
 * Checks the byte layout of each COFF record, the rules that pick a symbol's aux entry type and
 * classify symbols and sections, the string table that holds long names, and the Data byte buffer.
 * Records are encoded into fixed arrays and decoded back, so each test pins both the field offsets
 * and their little-endian order. Names of up to eight characters stay inline, while longer ones
 * are stored as offsets into a StringTable built with tableOf. setName and getName move between
 * the two forms and end the program when a long name is missing from the table.
 */
#include "Coff.h"
#include "CoffBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>

namespace {

// Copies at most eight characters into the inline name, so a shorter name is NUL-padded and an
// eight-character one has no terminator; the section number defaults to 1.
syment makeSym(const char *name, std::uint8_t sclass, std::uint16_t type,
               std::uint8_t numaux, std::int16_t scnum = 1) {
  syment sym;
  std::strncpy(sym._n_name, name, 8);
  sym.n_sclass = sclass;
  sym.n_type = type;
  sym.n_numaux = numaux;
  sym.n_scnum = scnum;
  return sym;
}

} // namespace

TEST(CoffRecords, EncodesEveryRecordInItsFileLayout) {
  coff_lineno line;
  line.l_srcndx = 0x01020304;
  line.l_lnno = 0x0506;
  line.l_paddr = 0x0708090A;
  line.l_flags = 0x0B0C;
  line.l_fcnndx = 0x0D0E0F10;
  std::uint8_t bytes[16];
  line.encode(bytes);
  // Fields sit back to back with no padding, each least significant byte first: l_srcndx
  // 0x01020304 becomes 4, 3, 2, 1 at bytes 0 to 3, then l_lnno, l_paddr, l_flags and l_fcnndx
  // follow in that order.
  const std::uint8_t expected[16] = {4, 3, 2,   1,   6,    5,   0xA, 9,
                                     8, 7, 0xC, 0xB, 0x10, 0xF, 0xE, 0xD};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
  coff_lineno back = coff_lineno::decode(bytes);
  EXPECT_EQ(back.l_paddr, line.l_paddr);
  EXPECT_EQ(back.l_fcnndx, line.l_fcnndx);

  reloc rel;
  // A negative offset checks the signed 16-bit field at bytes 8 and 9: -2 is written as its two's
  // complement 0xFFFE, low byte first, and decodes back to -2.
  rel.r_offset = -2;
  std::uint8_t relBytes[12];
  rel.encode(relBytes);
  EXPECT_EQ(relBytes[8], 0xFE);
  EXPECT_EQ(relBytes[9], 0xFF);
  EXPECT_EQ(reloc::decode(relBytes).r_offset, -2);

  // The same check for n_scnum, which sits at bytes 12 and 13 of the 18-byte entry.
  syment sym = makeSym("abc", 2, 0, 0, -2);
  std::uint8_t symBytes[18];
  sym.encode(symBytes);
  EXPECT_EQ(symBytes[12], 0xFE);
  EXPECT_EQ(symBytes[13], 0xFF);
  EXPECT_EQ(syment::decode(symBytes).n_scnum, -2);
}

// An aux entry is an 18-byte symbol slot reread as another record, so decoding and encoding must
// carry every byte, including those the aux record has no field for.
TEST(CoffRecords, AuxEntriesKeepReservedBytes) {
  syment entry;
  std::uint8_t bytes[18];
  for (int i = 0; i < 18; ++i)
    bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  entry = syment::decode(bytes);
  aux_fcn fcn = readAux<aux_fcn>(entry);
  // x_lnnoptr is read from bytes 8 to 11, which hold 0xA8 to 0xAB, least significant first.
  EXPECT_EQ(fcn.x_lnnoptr, 0xABAAA9A8u);
  fcn.x_lnnoptr = 0x11223344;
  writeAux(entry, fcn);
  entry.encode(bytes);
  // After writing, byte 8 holds the low byte of the new value, while bytes 16 and 17, outside
  // aux_fcn's fields, keep what decode read.
  EXPECT_EQ(bytes[8], 0x44);
  EXPECT_EQ(bytes[16], 0xB0); // reserved, untouched
  EXPECT_EQ(bytes[17], 0xB1);
}

// Each case isolates one test of auxType, and neighbouring cases show which test wins: a file
// symbol with a function type still gets a file aux entry, and a symbol named .bf with a function
// type gets a function aux entry, so type is tested before name. A symbol with no aux entries gets
// kAuxNone whatever its class.
TEST(CoffRecords, AuxTypeFollowsItsTestOrder) {
  struct Case {
    const char *what;
    syment sym;
    int kind;
  } cases[] = {
      {"no aux entry", makeSym("f", kClassFile, 0, 0), kAuxNone},
      {"file beats function", makeSym("f", kClassFile, 0x20, 1), kAuxFile},
      {"end of struct", makeSym("x", kClassEndOfStruct, 0, 1), kAuxEos},
      {"array of functions", makeSym("x", 2, 0x20 | 0xC0, 1), kAuxArr},
      {"array at level 2", makeSym("x", 2, 0xC0, 1), kAuxArr},
      {"function named .bf", makeSym(".bf", 2, 0x20, 1), kAuxFcn},
      {"function only above level 1", makeSym("x", 2, 0x80, 1), kAuxNone},
      {".bf", makeSym(".bf", 101, 0, 1), kAuxBobf},
      {".ef", makeSym(".ef", 101, 0, 1), kAuxEobf},
      {".bb", makeSym(".bb", 100, 0, 1), kAuxBobf},
      {".eb", makeSym(".eb", 100, 0, 1), kAuxEobf},
      {"tag", makeSym("t", kClassUnionTag, 0, 1), kAuxTag},
      {"tag type", makeSym("v", 2, 8, 1), kAuxVar},
      {"section class", makeSym("s", kClassSection, 0, 1), kAuxScn},
      {"static dot name", makeSym(".code", kClassStatic, 0, 1), kAuxScn},
      {"static plain name", makeSym("code", kClassStatic, 0, 1), kAuxNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Coff::auxType(c.sym), c.kind);
  }
  // A name held as a string-table offset is not taken as a section name even with static class and
  // an aux entry, unlike the inline ".code" case above.
  syment longName = makeSym("", kClassStatic, 0, 1);
  longName.setNameOffset(4);
  EXPECT_EQ(Coff::isSection(longName), 0);
}

TEST(CoffRecords, SymbolTestsFollowClassAndSection) {
  // Class 2 with a nonzero section number counts as an external definition; with section 0 it is
  // an external reference instead. Class 3 at section 0 is not a reference.
  EXPECT_EQ(Coff::isExtDef(makeSym("a", 2, 0, 0, 1)), 1);
  EXPECT_EQ(Coff::isExtDef(makeSym("a", 2, 0, 0, 0)), 0);
  EXPECT_EQ(Coff::isExtRef(makeSym("a", 2, 0, 0, 0)), 1);
  EXPECT_EQ(Coff::isExtRef(makeSym("a", 3, 0, 0, 0)), 0);
  // For each of these classes a symbol in a real section needs relocation, while one with section
  // number -1 does not.
  for (std::uint8_t sclass : {2, 3, 6, 100, 101}) {
    SCOPED_TRACE(int(sclass));
    EXPECT_EQ(Coff::needsRelocation(makeSym("a", sclass, 0, 0, 1)), 1);
    EXPECT_EQ(Coff::needsRelocation(makeSym("a", sclass, 0, 0, -1)), 0);
  }
  // Class 103 does not need relocation even in section 1.
  EXPECT_EQ(Coff::needsRelocation(makeSym("a", 103, 0, 0, 1)), 0);
}

TEST(CoffRecords, SectionTypeAndFlags) {
  scnhdr hdr;
  // The type gives one bit and each of the three trailing arguments, when set, adds one more; each
  // call replaces the whole word, so the romdata call after the second leaves only 0x100.
  Coff::setScnFlags(hdr, kScnTypeUdata, 0, 0, 0);
  EXPECT_EQ(hdr.s_flags, 0x80u);
  Coff::setScnFlags(hdr, kScnTypeNone, 1, 1, 1);
  EXPECT_EQ(hdr.s_flags, 0x1000u | 0x2000u | 0x8000u);
  Coff::setScnFlags(hdr, kScnTypeRomdata, 0, 0, 0);
  EXPECT_EQ(hdr.s_flags, 0x100u);
  hdr.s_flags = 0x60;
  // scnType reads the type back from the flags word; 0x4000 alone gives kScnTypeNone, yet
  // isOverlay reports it.
  EXPECT_EQ(Coff::scnType(hdr), kScnTypeCode);
  hdr.s_flags = 0x4000;
  EXPECT_EQ(Coff::scnType(hdr), kScnTypeNone);
  EXPECT_EQ(Coff::isOverlay(hdr), 1);
}

// Adds the names in order, duplicates included; the tests below show each one placed right after
// the previous one's NUL.
StringTable tableOf(std::initializer_list<std::string_view> names) {
  StringTable table;
  for (std::string_view name : names)
    table.add(name);
  return table;
}

TEST(CoffNames, InlineAndLongNamesRoundTrip) {
  // Offsets run from 4: a_long_name takes 4 to 15 with its NUL, the first dup_name_x 16 to 26 and
  // the second 27 to 37.
  const StringTable strTbl =
      tableOf({"a_long_name", "dup_name_x", "dup_name_x"});
  scnhdr hdr;
  // A name of exactly eight characters fills the inline field without a terminator and needs no
  // table entry, since eightchr was never added.
  Coff::setName(hdr, strTbl, "eightchr");
  EXPECT_EQ(std::memcmp(hdr._s_name, "eightchr", 8), 0);
  EXPECT_EQ(Coff::getName(hdr, strTbl), "eightchr");
  Coff::setName(hdr, strTbl, "a_long_name");
  EXPECT_TRUE(hdr.hasLongName());
  EXPECT_EQ(hdr.nameOffset(), 4u);
  EXPECT_EQ(Coff::getName(hdr, strTbl), "a_long_name");
  syment sym;
  Coff::setName(sym, strTbl, "dup_name_x");
  // With the name stored twice, setName picks the first copy at 16, yet the second copy at 27
  // still resolves through an aux_file offset below.
  EXPECT_EQ(sym.nameOffset(), 16u);
  // A short name after a long one switches the entry back to the inline form.
  Coff::setName(sym, strTbl, "ab");
  EXPECT_EQ(Coff::getName(sym, strTbl), "ab");
  aux_file file;
  file.x_offset = 27;
  EXPECT_EQ(Coff::getName(file, strTbl), "dup_name_x");
}

// Names start at 4 and right after each NUL; no other offset names one.
TEST(CoffNames, TableFindsNamesAtTheirStartsOnly) {
  StringTable table = tableOf({"first", "", "third"});
  // Four bytes of length, then first plus NUL (6), an empty string (1) and third plus NUL (6):
  // first sits at 4, the empty name at 10 and third at 11.
  EXPECT_EQ(table.size(), 4u + 13u);
  // clang-format off
  const struct {
    std::uint32_t offset;
    bool found;
    std::string_view name;
  } cases[] = {
      {0, false, ""},
      {3, false, ""},
      {4, true, "first"},
      {5, false, ""},
      {9, false, ""},
      {10, true, ""},
      {11, true, "third"},
      {16, false, ""},
      {17, false, ""},
      {0x80000004u, false, ""},
  };
  // clang-format on
  for (const auto &c : cases) {
    std::string_view name = "unset";
    EXPECT_EQ(table.find(c.offset, name), c.found) << c.offset;
    if (c.found) {
      EXPECT_EQ(name, c.name) << c.offset;
    }
  }
  // offsetOf matches whole names only, so a prefix or a suffix of third gives -1.
  EXPECT_EQ(table.offsetOf("third"), 11);
  EXPECT_EQ(table.offsetOf("thir"), -1);
  EXPECT_EQ(table.offsetOf("hird"), -1);
  // An unterminated tail is no name.
  table.cBytes += "tail";
  std::string_view name;
  EXPECT_FALSE(table.find(17, name));
  // stringsOf lists the names by offset and leaves out the unterminated tail.
  EXPECT_EQ(stringsOf(table), (std::map<int, std::string>{
                                  {4, "first"}, {10, ""}, {11, "third"}}));
}

// A reader keeps the strings up to the first empty one, or up to the last
// NUL; the answer must not depend on where an 8-byte word boundary falls.
TEST(CoffNames, KeptStringsEndAtTheFirstEmptyString) {
  // In the 13-byte case the first string ends at 8 and an empty string starts there, so the end is
  // 8 and xyz is dropped; in the last case the tail vw has no NUL, so the end is one past the last
  // NUL, 22.
  const struct {
    std::string text;
    std::size_t end;
  } cases[] = {{"", 0},
               {std::string(1, '\0'), 0},
               {"abc", 0},
               {std::string("ab\0cd", 5), 3},
               {std::string("ab\0cd\0", 6), 6},
               {std::string("abcdefg\0\0xyz\0", 13), 8},
               {std::string("abcdefghijk\0lmnopq\0\0r\0", 22), 19},
               {std::string("abcdefghijklmnopqrstu\0vw", 24), 22}};
  for (const auto &c : cases)
    EXPECT_EQ(
        keptStringsEnd(reinterpret_cast<const std::uint8_t *>(c.text.data()),
                       c.text.size()),
        c.end)
        << c.text.size();
}

// After a merge an input's names answer at their new offsets alone.
TEST(CoffNames, RenumberedTableAnswersAtNewOffsets) {
  // Before renumbering, the first beta_long is at 4, alpha_long at 14 and the second beta_long at
  // 25.
  StringTable table = tableOf({"beta_long", "alpha_long", "beta_long"});
  // Each pair gives a new offset, then the old one, as the lookups show: both copies of beta_long
  // move to 30 and alpha_long to 4, and offset 14, which no pair makes new, stops answering.
  table.renumber({{30, 4}, {4, 14}, {30, 25}});
  std::string_view name;
  EXPECT_FALSE(table.find(14, name));
  ASSERT_TRUE(table.find(4, name));
  EXPECT_EQ(name, "alpha_long");
  ASSERT_TRUE(table.find(30, name));
  EXPECT_EQ(name, "beta_long");
  EXPECT_EQ(table.offsetOf("beta_long"), 30);
  EXPECT_EQ(stringsOf(table),
            (std::map<int, std::string>{{4, "alpha_long"}, {30, "beta_long"}}));
  // An empty mapping keeps no names at all.
  table.renumber({});
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.find(4, name));
}

// Each miss prints its message and exits with status 255; long names must already be in the table,
// and an empty table holds none, not even at offset 4.
TEST(CoffNamesDeathTest, MissingNamesEndTheProgram) {
  StringTable strTbl;
  syment sym;
  EXPECT_EXIT(Coff::setName(sym, strTbl, "not_in_table"),
              testing::ExitedWithCode(255),
              "Error - Could not find symbol name 'not_in_table' in string "
              "table.");
  scnhdr hdr;
  EXPECT_EXIT(Coff::setName(hdr, strTbl, "not_in_table"),
              testing::ExitedWithCode(255),
              "Could not find section name 'not_in_table' in string table.");
  hdr.setNameOffset(4);
  EXPECT_EXIT(Coff::getName(hdr, strTbl), testing::ExitedWithCode(255),
              "Unable to find section name in string table.");
  sym.setNameOffset(4);
  EXPECT_EXIT(Coff::getName(sym, strTbl), testing::ExitedWithCode(255),
              "Unable to find symbol name in string table.");
  EXPECT_EXIT(Coff::getName(aux_file(), strTbl), testing::ExitedWithCode(255),
              "Unable to find aux_file name in string table.");
}

// A default Data has no buffer; copies own separate bytes, so changing b leaves a untouched, and
// appending an empty Data changes nothing.
TEST(CoffData, CopiesDeeplyAndAppends) {
  Data empty;
  EXPECT_EQ(empty.bytes(), nullptr);
  const std::uint8_t raw[] = {1, 2, 3};
  Data a(3, raw);
  Data b = a;
  b.bytes()[0] = 9;
  EXPECT_EQ(a.bytes()[0], 1);
  Data c;
  c.append(a);
  EXPECT_EQ(c.size(), 3u);
  c.append(empty);
  EXPECT_EQ(c.size(), 3u);
  c.append(b);
  EXPECT_EQ(c.size(), 6u);
  EXPECT_EQ(c.bytes()[3], 9);
  // Assigned to itself through another name, as a container may do.
  const Data &same = c;
  // The size stays 6, so assignment copes with a source that is the target itself.
  c = same;
  EXPECT_EQ(c.size(), 6u);
  // A size-only constructor fills the buffer with zeros.
  Data zeros(4);
  EXPECT_EQ(zeros.bytes()[3], 0);
}

TEST(CoffData, HexDumpBreaksLinesAfter32Bytes) {
  std::vector<std::uint8_t> raw(33);
  for (int i = 0; i < 33; ++i)
    raw[i] = static_cast<std::uint8_t>(i);
  Data data(33, raw.data());
  std::ostringstream out;
  data.print(out);
  // Bytes print as hex in groups of four, each followed by a space; after 32 bytes, eight groups,
  // the line breaks, so byte 0x20 opens a second line that a newline also closes.
  EXPECT_EQ(out.str(), "00010203 04050607 08090a0b 0c0d0e0f 10111213 "
                       "14151617 18191a1b 1c1d1e1f \n20\n");
}
