// Odd but readable inputs: the converter keeps to its fields, buffers and
// tables and still writes sound files.
#include "CodTestSupport.h"
#include "CoffBuilder.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Runs the converter on an image with no symbols at all and on one holding only the `.eof` label;
// both runs must end with status 0 and a listing with an empty body, because no file symbol or
// line entry exists to give a row.
TEST(CirrowRobustness, ScansOverTinySymbolTablesDoNotWrap) {
  // clang-format off
  struct Case {
    const char *what;
    // 0 adds no symbol entry; 1 adds just the `.eof` label in the debug section.
    int symbols;
  } cases[] = {
      {"no symbols", 0},
      {"one symbol", 1},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    CoffBuilder builder;
    builder.processor(0x1001).section(".code", kScnTypeCode).words({0x0785});
    if (c.symbols == 1)
      builder.symbol(".eof", 0, kScnNumDebug, kClassLabel);
    builder.writeTo(tmp.file("prog.cof"));
    ProcessResult run = runCirrow(tmp, {"prog.cof"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(bodyRows(tmp.read("prog.lst")).empty());
  }
}

// A raw `.file` entry with no auxiliary entry comes before the real file symbol; the converter
// must leave it out of the name table and still list the code through the real one.
TEST(CirrowRobustness, FileSymbolWithoutFileEntryIsSkipped) {
  TempDir tmp;
  tmp.write("real.asm", "only line\n");
  syment bare;
  // Only the five letters are copied, with no terminator.
  std::memcpy(bare._n_name, ".file", 5);
  bare.n_scnum = kScnNumDebug;
  bare.n_sclass = kClassFile;
  CoffBuilder builder;
  builder.processor(0x1001).rawEntry(bare);
  // Taken before `fileSymbol` adds its entry, so `real` is that entry's index, and the line entry
  // below names it.
  std::uint32_t real = builder.nextSymbolIndex();
  builder.fileSymbol("real.asm")
      .section(".code", kScnTypeCode)
      .words({0x0785})
      .line(1, 0, real)
      .symbol(".eof", 0, kScnNumDebug, kClassLabel)
      .global("main", 0, ".code")
      .writeTo(tmp.file("prog.cof"));
  ProcessResult run = runCirrow(tmp, {"prog.cof"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  CodFileReader cod(tmp.read("prog.cod"));
  EXPECT_EQ(cod.text(cod.namTab(0), 0), "real.asm");
  // Name records sit 64 bytes apart, so a zero length byte at offset 64 means no second name was
  // written.
  EXPECT_EQ(cod.u8(cod.namTab(0), 64), 0); // one source name only
  std::vector<std::string> rows = bodyRows(tmp.read("prog.lst"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], listRow("000000", "0785", "ADDWF     0x5,0x1", "only line",
                             "real.asm"));
}

// The section starts at 0x10 and holds one byte; line entries point before it (0x5), into it
// (0x10) and past its end (0x20), and none of them may read outside the section's data.
TEST(CirrowRobustness, LineEntriesOutsideTheirSectionReadAsZero) {
  TempDir tmp;
  tmp.write("a.asm", "below\nhalf\nbeyond\n");
  CoffBuilder()
      .processor(0x1001)
      .fileSymbol("a.asm")
      .section(".code", kScnTypeCode)
      .at(0x10)
      .bytes({0x85}) // half a word
      .line(1, 0x5, 0)
      .line(2, 0x10, 0)
      .line(3, 0x20, 0)
      .symbol(".eof", 0, kScnNumDebug, kClassLabel)
      .global("main", 0x10, ".code")
      .writeTo(tmp.file("prog.cof"));
  ProcessResult run = runCirrow(tmp, {"prog.cof"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Rows outside the section show value 0000, which disassembles as NOP; the lone byte 0x85
  // becomes the low half of a word whose missing high byte is 0, giving 0085 and MOVWF 0x5.
  std::vector<std::string> expected = {
      listRow("000005", "0000", "NOP       ", "below", "a.asm"),
      listRow("000010", "0085", "MOVWF     0x5", "half", "a.asm"),
      listRow("000020", "0000", "NOP       ", "beyond", "a.asm"),
  };
  EXPECT_EQ(bodyRows(tmp.read("prog.lst")), expected);
}

// A 300-character global name must come out as 255 characters in the long-symbol table and as 12
// in the short one.
TEST(CirrowRobustness, LongSymbolNamesAreCutTo255Characters) {
  TempDir tmp;
  std::string name(300, 'n');
  CoffBuilder()
      .processor(0x1001)
      .section(".code", kScnTypeCode)
      .words({0})
      .global(name, 0x1234, ".code")
      .writeTo(tmp.file("prog.cof"));
  ASSERT_EQ(runCirrow(tmp, {"-d", "prog.cof"}).exitCode, 0);
  CodFileReader cod(tmp.read("prog.cod"));
  unsigned block = cod.lSymTab(0);
  ASSERT_NE(block, 0u);
  // One block holds the whole table: 1 length byte, 255 name bytes, 2 type bytes and 4 value bytes
  // make 262 bytes, well under 512.
  EXPECT_EQ(cod.lSymEnd(0), block);
  EXPECT_EQ(cod.text(block, 0), name.substr(0, 255));
  // Offset 256 is 1 length byte plus 255 name bytes; 46 is the address type given to a symbol in a
  // code section.
  EXPECT_EQ(cod.u16(block, 256), 46u);
  // The value's four bytes run from 258 to 261 with the high byte first, so 0x1234 puts 0x12 at
  // 260 and 0x34 at 261.
  EXPECT_EQ(cod.u8(block, 260), 0x12);
  EXPECT_EQ(cod.u8(block, 261), 0x34);
  EXPECT_EQ(cod.text(cod.symTab(0), 0), name.substr(0, 12));
}

// The offsets treat section headers as 40-byte records from byte 36 with the name in their first 8
// bytes; the copy makes headers 1 and 2 share the first header's name. `in_first` lies in section
// 1, built as code, yet comes out as a constant, so the shared name's type is taken from the later
// data header.
TEST(CirrowRobustness, SectionsSharingANameTakeTheTypeOfTheHeaderThatStays) {
  TempDir tmp;
  std::string bytes = CoffBuilder()
                          .processor(0x1001)
                          .section("first_long_name", kScnTypeCode)
                          .words({1})
                          .section("second_long_name", kScnTypeUdata)
                          .zeros(2)
                          .section(".code", kScnTypeCode)
                          .words({2})
                          .symbol("in_first", 0, 1, kClassStatic)
                          .symbol("in_code", 0, 3, kClassStatic)
                          .fileBytes();
  // The data section takes the code section's name: its header stays.
  bytes.replace(36 + 40, 8, bytes.substr(36, 8));
  tmp.write("prog.cof", bytes);
  ASSERT_EQ(runCirrow(tmp, {"-d", "prog.cof"}).exitCode, 0);
  CodFileReader cod(tmp.read("prog.cod"));
  const unsigned block = cod.symTab(0);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(cod.text(block, 0), "in_first");
  EXPECT_EQ(cod.u8(block, 13), 47u); // constant
  EXPECT_EQ(cod.text(block, 16), "in_code");
  // `in_code`'s section keeps its own name, so it stays a code section and its symbol an address.
  EXPECT_EQ(cod.u8(block, 16 + 13), 46u); // address
}

// Five sections each carry one line entry; after the two renames the listing orders rows by
// section name, and within one name by section number.
TEST(CirrowRobustness, LineRowsFollowSectionNamesThenSectionNumbers) {
  TempDir tmp;
  tmp.write("a.asm", "one\n");
  std::string bytes = CoffBuilder()
                          .processor(0x1001)
                          .fileSymbol("a.asm")
                          .section("z_sec", kScnTypeCode)
                          .at(0x10)
                          .words({1})
                          .line(1, 0x10)
                          .section("a_sec", kScnTypeCode)
                          .at(0x20)
                          .words({2})
                          .line(1, 0x20)
                          .section("y_sec", kScnTypeCode)
                          .at(0x30)
                          .words({3})
                          .line(1, 0x30)
                          .section("b_sec", kScnTypeUdata)
                          .zeros(2)
                          .line(1, 0x40)
                          .section("m_sec", kScnTypeCode)
                          .at(0x50)
                          .words({5})
                          .line(1, 0x50)
                          .symbol(".eof", 0, kScnNumDebug, kClassLabel)
                          .fileBytes();
  // The third section joins the first one's name; the fourth takes the
  // second one's, whose kept header is then data: no rows for it.
  bytes.replace(36 + 80, 8, bytes.substr(36, 8));
  // Section 4 now shares section 2's name, and its data header is the one that stays, so the lines
  // at 0x20 and 0x40 give no rows.
  bytes.replace(36 + 120, 8, bytes.substr(36 + 40, 8));
  tmp.write("prog.cof", bytes);
  ProcessResult run = runCirrow(tmp, {"prog.cof"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> rows = bodyRows(tmp.read("prog.lst"));
  // "m_sec" sorts before "z_sec", so 0x50 comes first, then sections 1 and 3 that share "z_sec",
  // in number order: 0x10, then 0x30.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 6), "000050");
  EXPECT_EQ(rows[1].substr(0, 6), "000010");
  EXPECT_EQ(rows[2].substr(0, 6), "000030");
}

// `fn` has function type 0x20 and claims two auxiliary entries; the converter takes just one, the
// `aux` entry, as its auxiliary, then reads `second` as a symbol.
TEST(CirrowRobustness, AuxiliaryEntriesArePairedAsTheReaderPairsThem) {
  TempDir tmp;
  auto entry = [](const char *name, std::uint8_t storageClass,
                  std::uint16_t type, std::uint8_t auxCount) {
    syment sym;
    std::memcpy(sym._n_name, name, std::strlen(name));
    sym.n_scnum = 1;
    sym.n_sclass = storageClass;
    sym.n_type = type;
    sym.n_numaux = auxCount;
    return sym;
  };
  CoffBuilder()
      .processor(0x1001)
      .section(".code", kScnTypeCode)
      .words({0})
      // A function takes one auxiliary entry, whatever its bytes look like;
      // the entry after that is a symbol, whatever n_numaux says.
      .rawEntry(entry("fn", kClassExternal, 0x20, 2))
      .rawEntry(entry("aux", kClassExternal, 0, 0))
      .rawEntry(entry("second", kClassStatic, 0, 0))
      .writeTo(tmp.file("prog.cof"));
  ASSERT_EQ(runCirrow(tmp, {"-d", "prog.cof"}).exitCode, 0);
  CodFileReader cod(tmp.read("prog.cod"));
  const unsigned block = cod.symTab(0);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(cod.text(block, 0), "fn");
  EXPECT_EQ(cod.text(block, 16), "second");
  // Short-symbol records are 16 bytes, so a zero length byte at 32 means no third record.
  EXPECT_EQ(cod.u8(block, 32), 0u); // no third symbol
}

TEST(CirrowRobustness, VeryLongSourceLineCountsAsOneLine) {
  TempDir tmp;
  std::string longLine(3000, 'x');
  tmp.write("a.asm", longLine + "\nsecond\n");
  CoffBuilder()
      .processor(0x1001)
      .fileSymbol("a.asm")
      .section(".code", kScnTypeCode)
      .words({0x0785})
      .line(2, 0, 0)
      .symbol(".eof", 0, kScnNumDebug, kClassLabel)
      .global("main", 0, ".code")
      .writeTo(tmp.file("prog.cof"));
  ASSERT_EQ(runCirrow(tmp, {"prog.cof"}).exitCode, 0);
  std::vector<std::string> rows = bodyRows(tmp.read("prog.lst"));
  ASSERT_EQ(rows.size(), 2u);
  // 43 characters of address, value and disassembly columns with their gaps, the whole
  // 3000-character line, one blank in place of padding to the source column, and the 5-character
  // file name.
  EXPECT_EQ(rows[0].size(), 43 + longLine.size() + 1 + 5);
  EXPECT_EQ(rows[1],
            listRow("000000", "0785", "ADDWF     0x5,0x1", "second", "a.asm"));
}

} // namespace

// A name offset must start a string of the table: one that points into a
// string, past the first empty one or past the table ends the run as a
// missing name does.
TEST(CirrowRobustness, NameOffsetsThatStartNoStringAreFatal) {
  // clang-format off
  struct Case {
    const char *what;
    bool fileEntry; // the offset is a file entry's, not a symbol's
    // Offsets 5 and 6 land inside a string instead of at its start, and 4000 lies beyond the
    // table.
    std::uint32_t offset;
    const char *message;
  } cases[] = {
      {"symbol name inside a string", false, 5, "Error - Unable to find symbol name in string table."},
      {"symbol name past the table", false, 4000, "Error - Unable to find symbol name in string table."},
      {"file name inside a string", true, 6, "Error - Unable to find aux_file name in string table."},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    CoffBuilder builder;
    builder.processor(0x1001)
        .section(".code", kScnTypeCode)
        .words({0x0785})
        .global("a_long_symbol_name", 0, ".code");
    syment entry;
    // This name-by-offset entry is appended only in the symbol cases.
    entry.setNameOffset(c.offset);
    entry.n_scnum = 1;
    entry.n_sclass = kClassExternal;
    // In the file case the bad offset sits in the `x_offset` of the auxiliary entry following a
    // `.file` entry with `n_numaux` set to 1; the long file name added first puts a string in the
    // table for the offset to fall inside.
    if (c.fileEntry) {
      builder.fileSymbol("a_long_source_name.asm");
      aux_file aux;
      aux.x_offset = c.offset;
      syment file;
      std::memcpy(file._n_name, ".file", 5);
      file.n_scnum = kScnNumDebug;
      file.n_sclass = kClassFile;
      file.n_numaux = 1;
      syment auxEntry;
      // Packs the auxiliary record into an entry the size of a symbol, so it can follow the
      // `.file` entry as a raw entry.
      writeAux(auxEntry, aux);
      builder.rawEntry(file).rawEntry(auxEntry);
    } else {
      builder.rawEntry(entry);
    }
    builder.writeTo(tmp.file("prog.cof"));
    ProcessResult run = runCirrow(tmp, {"prog.cof"});
    // A fatal error ends the run with status 255 and the matching message on standard error.
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}
