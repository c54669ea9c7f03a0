/*
 * Tests the reader that turns COFF object images into a `Coff` model. Each test builds an image
 * with `CoffBuilder`, often patches header fields at fixed offsets, and reads it through
 * `makeFromBytes` or `Coff::make`. It then checks either the captured error text or the model's
 * tables: raw data, string table, section numbers, line numbers, relocations and aux kinds.
 * Reading is exercised on bad and truncated input, at an offset inside a larger buffer, on the old
 * layout, and with each `Coff::Parts` selection.
 */
#include "ByteOrder.h"
#include "CoffBuilder.h"
#include "CoffTestUtil.h"
#include "Messages.h"

#include <gtest/gtest.h>

namespace {

// Offsets inside an image of the current layout.
constexpr std::size_t kNscns = 2, kSymptr = 8, kNsyms = 12;
// Section headers are 40 bytes each and start at byte 36 of a current-layout image. For example,
// the size field of the second header is at 36 + 40 + 16 = 92. Field 4 is the word the tests treat
// as a long name's string-table offset.
std::size_t scnField(int section, std::size_t field) {
  return 36 + 40 * section + field;
}
// Byte offsets of fields within one section header, passed as the second argument of `scnField`.
constexpr std::size_t kSize = 16, kScnptr = 20, kRelptr = 24, kNreloc = 32,
                      kNlnno = 34;

// Base image for most failure cases: one code section of two words, with one relocation, one line
// number, a file symbol and a global. Each case copies it and corrupts one thing.
std::string smallObject() {
  return CoffBuilder()
      .processor(0x2550)
      .section(".code", kScnTypeCode)
      .words({0x2805, 0x0008})
      .reloc(0, "main", 2)
      .line(5, 0, 0)
      .fileSymbol("main.asm")
      .global("main", 0, ".code")
      .fileBytes();
}

// Runs the read with error output captured and returns the captured text. It also reports through
// the optional `gotObject` whether a model came back.
std::string readErrors(const std::string &bytes, bool *gotObject = nullptr) {
  std::unique_ptr<Coff> coff;
  std::string errors =
      capturedErrors([&] { coff = makeFromBytes(bytes, "t.o"); });
  if (gotObject != nullptr)
    *gotObject = coff != nullptr;
  return errors;
}

// Two uninitialised sections claiming the given sizes, with no file data.
std::string zeroFilledSections(std::uint32_t firstBytes,
                               std::uint32_t secondBytes) {
  // Each section is built with one zero and then given its claimed size by patching, so the reader
  // must zero-fill from the header size alone.
  std::string bytes = CoffBuilder()
                          .section(".u1", kScnTypeUdata)
                          .zeros(1)
                          .section(".u2", kScnTypeUdata)
                          .zeros(1)
                          .symbol("s", 0, 1, kClassStatic)
                          .fileBytes();
  patch32(bytes, scnField(0, kSize), firstBytes);
  patch32(bytes, scnField(1, kSize), secondBytes);
  return bytes;
}

} // namespace

// Each corruption must give exactly one line naming the file and no model. A distinct text per
// failure point shows which read step stopped.
TEST(CoffReader, ReportsEachReadFailureWithItsOwnText) {
  std::string good = smallObject();
  std::string empty = CoffBuilder().fileBytes(); // 40 bytes, no symbols
  struct Case {
    const char *what;
    std::string bytes;
    const char *error;
  };
  std::vector<Case> cases;
  // 19 bytes cannot hold the whole file header.
  cases.push_back(
      {"short header", good.substr(0, 19), "could not read file header."});
  std::string magic = good;
  // Byte 0 is the low byte of the magic number.
  magic[0] = 0x35;
  cases.push_back(
      {"wrong magic", magic, "does not appear to be a valid COFF file."});
  // Long enough for the file header, but it ends inside the optional header.
  cases.push_back({"short optional header", good.substr(0, 30),
                   "could not read optional file header."});
  // The string table sits right after the symbol table at 18 bytes per entry; cutting there leaves
  // no length word.
  std::uint32_t stringAt = peek32(good, kSymptr) + 18 * peek32(good, kNsyms);
  cases.push_back({"no string table length", good.substr(0, stringAt),
                   "could not read string table length."});
  // With one byte gone, the length word claims one byte more than the file holds.
  cases.push_back({"short string table", good.substr(0, good.size() - 1),
                   "could not read string table."});
  std::string huge = good;
  // The expected text is the string-table-length one, so an absurd symbol count surfaces when the
  // reader seeks the string table past the end.
  patch32(huge, kNsyms, 0xFFFFFFFFu);
  cases.push_back(
      {"huge symbol count", huge, "could not read string table length."});
  std::string headers = empty;
  // The empty image is 40 bytes with no sections. A header claimed at byte 36 would need 40 bytes,
  // up to byte 76, so it cannot be read.
  patch16(headers, kNscns, 1);
  cases.push_back(
      {"missing section header", headers, "could not read section header."});
  std::string raw = good;
  patch32(raw, scnField(0, kScnptr), 0xFFFFFFF0u);
  cases.push_back({"raw data beyond the end", raw, "could not read raw data."});
  std::string zeros = good;
  // Pointer 0 makes the section zero-filled; a 0xFFFFFFFF-byte size must fail without data being
  // allocated from the file.
  patch32(zeros, scnField(0, kScnptr), 0);
  patch32(zeros, scnField(0, kSize), 0xFFFFFFFFu);
  cases.push_back(
      {"huge zero-filled section", zeros, "could not read raw data."});
  // The bound is on all zero-filled sections together.
  cases.push_back({"zero-filled sections beyond the bound in all",
                   zeroFilledSections(8u << 20, (8u << 20) + 1),
                   "could not read raw data."});
  std::string lines = good;
  // 0xFFFF line-number entries run past the end of the image.
  patch16(lines, scnField(0, kNlnno), 0xFFFF);
  cases.push_back(
      {"too many line numbers", lines, "could not read line numbers."});
  std::string relocs = good;
  patch32(relocs, scnField(0, kRelptr), 0xFFFFFFFFu);
  cases.push_back({"relocations beyond the end", relocs,
                   "could not read relocation info."});
  // `SCOPED_TRACE` tags a failure with the case's label. The error must match exactly, so extra or
  // repeated messages also fail.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bool gotObject = true;
    std::string errors = readErrors(c.bytes, &gotObject);
    EXPECT_EQ(errors, std::string("Error - Coff file 't.o' ") + c.error + "\n");
    EXPECT_FALSE(gotObject);
  }
}

// No prefix of a valid image, down to zero bytes, may yield a model, and each prefix must produce
// exactly one error line.
TEST(CoffReader, TruncationAtEveryByteGivesAMessageNotAnObject) {
  std::string good = smallObject();
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    bool gotObject = true;
    std::string errors = readErrors(good.substr(0, length), &gotObject);
    EXPECT_FALSE(gotObject);
    // `rfind` from position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(errors.rfind("Error - Coff file 't.o' ", 0), 0u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  }
}

TEST(CoffReader, ReadsImageAtAnOffsetInsideAFile) {
  std::string good = smallObject();
  // Ten padding bytes precede the image and 10 is passed as its start, so offsets inside the image
  // are relative to that start.
  std::unique_ptr<Coff> coff = makeFromBytes("0123456789" + good, "m", 10);
  ASSERT_NE(coff, nullptr);
  EXPECT_EQ(coff->cRawData.at(".code").size(), 4u);
  // Key 4 is the first string, right after the 4-byte length word.
  EXPECT_EQ(stringsOf(coff->cStringTbl).at(4), "main.asm");
  // A start beyond the end of the buffer gives no model.
  EXPECT_EQ(makeFromBytes(good, "m", 1 << 20), nullptr);
}

// An image with no symbols must read without errors and write back byte for byte, even with a
// section name long enough to live in the string table.
TEST(CoffReader, ObjectWithoutSymbolsReadsWithEmptyTables) {
  // A stripped link output: no symbol table, f_symptr 0.
  std::string bytes =
      CoffBuilder()
          .fileFlags(kFileExecutable | kFileNoLineNumbers | kFileNoLocalSymbols)
          .section(".code", kScnTypeCode)
          .words({1})
          .section("a_long_section", kScnTypeCode)
          .words({2})
          .fileBytes();
  ASSERT_EQ(peek32(bytes, kNsyms), 0u);
  std::unique_ptr<Coff> coff;
  std::string errors =
      capturedErrors([&] { coff = makeFromBytes(bytes, "stripped.o"); });
  EXPECT_EQ(errors, "");
  ASSERT_NE(coff, nullptr);
  EXPECT_TRUE(coff->cSymbolTbl.empty());
  // Section numbers start at 1; the second section's 14-character name is resolved from the string
  // table.
  EXPECT_EQ(coff->cScnNum.at(2), "a_long_section");
  EXPECT_EQ(coff->verify(), 1);
  EXPECT_EQ(writtenBytes(*coff), bytes);

  std::string noStrings = CoffBuilder().section(".c", 1).words({1}).fileBytes();
  // The image ends where the string-table length word would be, and it still reads, with an empty
  // table.
  coff = makeFromBytes(noStrings.substr(0, noStrings.size() - 4), "s.o");
  ASSERT_NE(coff, nullptr);
  EXPECT_TRUE(coff->cStringTbl.empty());
}

TEST(CoffReader, StringTableStopsAtTheFirstEmptyString) {
  // With only a short-named symbol, the string table is just its length word, and 4 means no
  // strings.
  std::string bytes = CoffBuilder().symbol("s", 0, -1, 3).fileBytes();
  ASSERT_EQ(peek32(bytes, bytes.size() - 4), 4u);
  std::unique_ptr<Coff> coff = makeFromBytes(bytes);
  ASSERT_NE(coff, nullptr);
  EXPECT_TRUE(coff->cStringTbl.empty());

  bytes.resize(bytes.size() - 4);
  // 14 = 4 for the length word plus 10 bytes. The empty string after "ab" ends the table, so "cd"
  // and "ef" are dropped.
  appendLE32(bytes, 4 + 10);
  bytes += std::string("ab\0\0cd\0ef\0\0", 10);
  coff = makeFromBytes(bytes);
  ASSERT_NE(coff, nullptr);
  EXPECT_EQ(stringsOf(coff->cStringTbl),
            (std::map<int, std::string>{{4, "ab"}}));
  bytes.resize(bytes.size() - 14);
  // 9 = 4 + 5: "cd" has no terminating NUL and is not kept.
  appendLE32(bytes, 4 + 5);
  bytes += std::string("ab\0cd", 5); // the last string has no NUL
  coff = makeFromBytes(bytes);
  ASSERT_NE(coff, nullptr);
  EXPECT_EQ(stringsOf(coff->cStringTbl),
            (std::map<int, std::string>{{4, "ab"}}));
}

TEST(CoffReader, SectionCountsFollowSizeAndPointer) {
  std::string bytes = CoffBuilder()
                          .section(".a", kScnTypeCode)
                          .words({1, 2})
                          .section(".b", kScnTypeUdata)
                          .zeros(16)
                          .symbol("s", 0, 1, kClassStatic)
                          .fileBytes();
  // With size 0, `.a`'s three relocations at a wild pointer are neither read nor reported, and it
  // gets no raw-data entry.
  patch32(bytes, scnField(0, kSize), 0);
  patch16(bytes, scnField(0, kNreloc), 3);
  patch32(bytes, scnField(0, kRelptr), 0xFFFFFF00u);
  std::unique_ptr<Coff> coff = makeFromBytes(bytes);
  ASSERT_NE(coff, nullptr);
  EXPECT_EQ(coff->cReloc.count(".a"), 0u);
  EXPECT_EQ(coff->cRawData.count(".a"), 0u);
  // The uninitialised `.b` still gets its 16 zero bytes, but no line-number entry.
  EXPECT_EQ(coff->cRawData.at(".b").size(), 16u);
  EXPECT_EQ(coff->cLineNum.count(".b"), 0u);
}

TEST(CoffReader, SectionsSharingANameKeepTheLastHeaderAndEveryEntry) {
  // Names alike in their first 16 bytes; the third section is renamed to
  // the first one's name, the fourth (data) to the second one's.
  std::string bytes = CoffBuilder()
                          .section("x_long_section_name_b", kScnTypeCode)
                          .words({1, 2})
                          .reloc(0, "s", 2)
                          .line(5, 0)
                          .section("x_long_section_name_a", kScnTypeCode)
                          .words({3})
                          .section("x_long_section_name_c", kScnTypeCode)
                          .words({4})
                          .reloc(0, "s", 3)
                          .line(6, 1)
                          .section("x_long_section_name_d", kScnTypeUdata)
                          .zeros(6)
                          .symbol("s", 0, 1, kClassStatic)
                          .fileBytes();
  // Copying the name word renames section index 2 to b and index 3 to a. Each name then has a code
  // header followed by a later header of the same name.
  patch32(bytes, scnField(2, 4), peek32(bytes, scnField(0, 4)));
  patch32(bytes, scnField(3, 4), peek32(bytes, scnField(1, 4)));
  const std::string a = "x_long_section_name_a", b = "x_long_section_name_b";
  for (Coff::Parts parts : {Coff::Parts::All, Coff::Parts::ProgramAndSymbols,
                            Coff::Parts::ProgramMemory}) {
    std::unique_ptr<Coff> coff =
        Coff::make(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                   bytes.size(), "t.o", parts);
    ASSERT_NE(coff, nullptr);
    // b keeps its last header, index 2, whose single word gives `s_size` 2 and first byte 4.
    EXPECT_EQ(coff->cScnHdr.at(b).s_size, 2u);
    ASSERT_EQ(coff->cRawData.at(b).size(), 2u);
    EXPECT_EQ(coff->cRawData.at(b).bytes()[0], 4);
    // a's last header is uninitialised data, so outside `All` the whole name a is dropped, its
    // earlier code section included.
    if (parts != Coff::Parts::All) {
      // The data header that stays leaves the other name out.
      EXPECT_EQ(coff->cScnHdr.size(), 1u);
      EXPECT_EQ(coff->cRawData.size(), 1u);
      EXPECT_TRUE(coff->cReloc.empty());
    }
    if (parts == Coff::Parts::ProgramMemory) {
      EXPECT_TRUE(coff->cScnNum.empty());
      EXPECT_TRUE(coff->cLineNum.empty());
      continue;
    }
    const std::vector<coff_lineno> &lines = coff->cLineNum.at(b);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].l_lnno, 6);
    if (parts == Coff::Parts::ProgramAndSymbols) {
      // The numbers of the program sections alone.
      EXPECT_EQ(coff->cScnNum, (std::map<int, std::string>{{1, b}, {3, b}}));
      continue;
    }
    ASSERT_EQ(coff->cScnHdr.size(), 2u);
    EXPECT_EQ(Coff::scnType(coff->cScnHdr.at(a)), kScnTypeUdata);
    EXPECT_EQ(coff->cScnNum,
              (std::map<int, std::string>{{1, b}, {2, a}, {3, b}, {4, a}}));
    // a's data takes its size from the last header, the 6 zero bytes, not from the earlier
    // one-word code section.
    EXPECT_EQ(coff->cRawData.at(a).size(), 6u);
    const std::vector<reloc> &relocs = coff->cReloc.at(b);
    ASSERT_EQ(relocs.size(), 2u);
    // The second relocation, of type 3, comes from index 2, so relocations from both b sections
    // are kept.
    EXPECT_EQ(relocs[1].r_type, 3);
  }
}

TEST(CoffReader, OnlyTheFirstAuxEntryIsRecognised) {
  CoffBuilder b;
  b.section(".code", kScnTypeCode).words({0});
  b.function("fn", 0, ".code").aux(aux_fcn{}).aux(aux_fcn{});
  b.symbol("x", 0, 1, kClassStatic).aux(aux_fcn{}); // kind 0: read as symbol
  std::unique_ptr<Coff> coff = makeFromBytes(b.fileBytes());
  ASSERT_NE(coff, nullptr);
  // Five entries: fn, its first aux (`kAuxFcn`), its second aux typed 0, then x and x's aux, both
  // typed 0.
  EXPECT_EQ(coff->cAuxType, (std::vector<int>{0, kAuxFcn, 0, 0, 0}));
}

// An old-layout image reports one counted error yet still returns a converted model.
TEST(CoffReader, ConvertsTheOldLayout) {
  int errorsBefore = errorCount();
  std::unique_ptr<Coff> coff;
  std::string errors =
      capturedErrors([&] { coff = makeFromBytes(oldLayoutObject(), "old.o"); });
  EXPECT_EQ(errors,
            "Error - Coff file 'old.o' missing optional file header.\n");
  EXPECT_EQ(errorCount(), errorsBefore + 1);
  ASSERT_NE(coff, nullptr);
  EXPECT_EQ(coff->cFileHdr.f_opthdr, 0);
  EXPECT_EQ(coff->cOptHdr.proc_type, 0u);
  EXPECT_EQ(coff->cScnNum.at(1), ".code");
  EXPECT_EQ(coff->cRawData.at(".code").bytes()[3], 4);
  // The file names are appended after "a_long_symbol": 4 + 14 = 18 for "abcde", then 18 + 6 = 24
  // for "fghij". The file aux entries point at those offsets.
  EXPECT_EQ(stringsOf(coff->cStringTbl),
            (std::map<int, std::string>{
                {4, "a_long_symbol"}, {18, "abcde"}, {24, "fghij"}}));
  EXPECT_EQ(readAux<aux_file>(coff->cSymbolTbl[1]).x_offset, 18u);
  EXPECT_EQ(readAux<aux_file>(coff->cSymbolTbl[3]).x_offset, 24u);
  EXPECT_EQ(Coff::getName(coff->cSymbolTbl[4], coff->cStringTbl),
            "a_long_symbol");
  const std::vector<coff_lineno> &lines = coff->cLineNum.at(".code");
  ASSERT_EQ(lines.size(), 2u);
  // Converted line entries all carry a function index of 7 and source index 0.
  for (const coff_lineno &line : lines) {
    EXPECT_EQ(line.l_flags, kLineHasFcnNdx);
    EXPECT_EQ(line.l_fcnndx, 7u);
    EXPECT_EQ(line.l_srcndx, 0u);
  }
  EXPECT_EQ(lines[0].l_paddr, 0x10u);
  EXPECT_EQ(lines[1].l_lnno, 4);
  const reloc &rel = coff->cReloc.at(".code").at(0);
  EXPECT_EQ(rel.r_vaddr, 2u);
  EXPECT_EQ(rel.r_symndx, 4u);
  EXPECT_EQ(rel.r_type, 4);
  EXPECT_EQ(rel.r_offset, 0);

  // Not laid out for the current layout until preWrite runs.
  EXPECT_EQ(coff->isLaidOut(), 0);
  // The optional-header size must be set to the current layout before `preWrite` lays the model
  // out again. The rewritten image then reads back with no error.
  coff->cFileHdr.f_opthdr = kOptHdrSizeInBytes;
  coff->preWrite();
  EXPECT_EQ(coff->isLaidOut(), 1);
  errors = capturedErrors([&] {
    std::unique_ptr<Coff> back = makeFromBytes(writtenBytes(*coff), "new.o");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->cStringTbl.cBytes, coff->cStringTbl.cBytes);
    EXPECT_EQ(back->cLineNum.at(".code").size(), 2u);
  });
  EXPECT_EQ(errors, "");
}

TEST(CoffReader, ZeroFilledSectionsUpToTheBoundInAllAreRead) {
  // Two sections of 8 MiB, 16 MiB in all, are read; one byte more in the second is rejected in the
  // failure cases above.
  std::unique_ptr<Coff> coff =
      makeFromBytes(zeroFilledSections(8u << 20, 8u << 20));
  ASSERT_NE(coff, nullptr);
  EXPECT_EQ(coff->cRawData.at(".u2").size(), 8u << 20);
}

// An empty name inside the string table would end it for every later
// reader: the names after it would be lost once the object is written.
TEST(CoffReader, EmptyOldLayoutFileNameStaysOutOfTheStringTable) {
  std::unique_ptr<Coff> coff;
  capturedErrors(
      [&] { coff = makeFromBytes(oldLayoutObject(2, "", "abc"), "old.o"); });
  ASSERT_NE(coff, nullptr);
  const std::map<int, std::string> strings{{4, "a_long_symbol"}, {18, "abc"}};
  EXPECT_EQ(stringsOf(coff->cStringTbl), strings);
  // The empty name gets offset 0 and no string, so "abc" lands at 18, directly after
  // "a_long_symbol".
  EXPECT_EQ(readAux<aux_file>(coff->cSymbolTbl[1]).x_offset, 0u);
  EXPECT_EQ(readAux<aux_file>(coff->cSymbolTbl[3]).x_offset, 18u);
  coff->cFileHdr.f_opthdr = kOptHdrSizeInBytes;
  coff->preWrite();
  // Writing and reading again must keep both strings.
  std::unique_ptr<Coff> back = makeFromBytes(writtenBytes(*coff), "new.o");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(stringsOf(back->cStringTbl), strings);
}

TEST(CoffReader, UnreadableNamedFileIsReported) {
  // A path that cannot be opened gives null and an error naming the path.
  std::string errors = capturedErrors(
      [] { EXPECT_EQ(Coff::make("/nonexistent/dir/x.o"), nullptr); });
  EXPECT_EQ(errors, "Error - Could not open Coff file '/nonexistent/dir/x.o' "
                    "for reading.\n");
}

TEST(CoffReaderDeathTest, MissingLongSectionNameEndsTheProgram) {
  std::string bytes = CoffBuilder()
                          .section("long_section_name", kScnTypeCode)
                          .words({1})
                          .symbol("s", 0, 1, kClassStatic)
                          .fileBytes();
  // The long name's offset 999 lies outside the string table. Instead of returning null, the
  // process exits with code 255.
  patch32(bytes, scnField(0, 4), 999);
  EXPECT_EXIT(makeFromBytes(bytes), testing::ExitedWithCode(255),
              "Error - Unable to find section name in string table.");
}

TEST(CoffReader, PartsKeepWhatTheyNameAndCheckEverything) {
  const std::string bytes =
      CoffBuilder()
          .processor(0x2550)
          .section(".a_long_section_name", kScnTypeCode)
          .words({0x2805, 0x0008})
          .reloc(0, "a_long_symbol_name", 2)
          .line(5, 0, 0)
          .fileSymbol("a_long_source_name.asm")
          .global("a_long_symbol_name", 0, ".a_long_section_name")
          .fileBytes();
  // Reads the same image with a chosen `Coff::Parts` value.
  auto read = [](const std::string &image, Coff::Parts parts) {
    return Coff::make(reinterpret_cast<const std::uint8_t *>(image.data()),
                      image.size(), "t.o", parts);
  };
  std::unique_ptr<Coff> all = read(bytes, Coff::Parts::All);
  ASSERT_NE(all, nullptr);
  ASSERT_GT(stringsOf(all->cStringTbl).size(), 1u);
  std::unique_ptr<Coff> names = read(bytes, Coff::Parts::ProgramAndSymbols);
  ASSERT_NE(names, nullptr);
  // `ProgramAndSymbols` keeps the full string table and numbers only the code section. `nameOf`
  // must then resolve each plain symbol and file aux just as `getName` does against the full
  // model's table.
  EXPECT_EQ(names->cStringTbl.cBytes, all->cStringTbl.cBytes);
  EXPECT_EQ(names->cScnNum,
            (std::map<int, std::string>{{1, ".a_long_section_name"}}));
  ASSERT_EQ(names->cSymbolTbl.size(), all->cSymbolTbl.size());
  EXPECT_EQ(names->cAuxType, all->cAuxType);
  for (std::size_t i = 0; i < all->cSymbolTbl.size(); ++i) {
    const syment &sym = names->cSymbolTbl[i];
    if (names->cAuxType[i] == kAuxNone) {
      EXPECT_EQ(names->nameOf(sym), Coff::getName(sym, all->cStringTbl));
    } else if (names->cAuxType[i] == kAuxFile) {
      EXPECT_EQ(names->nameOf(readAux<aux_file>(sym)),
                Coff::getName(readAux<aux_file>(sym), all->cStringTbl));
    }
  }
  EXPECT_EQ(names->cLineNum.at(".a_long_section_name").size(), 1u);
  EXPECT_EQ(names->cRawData.at(".a_long_section_name").size(), 4u);
  // No relocations are kept under `ProgramAndSymbols`.
  EXPECT_TRUE(names->cReloc.empty());
  // The whole model names alike.
  EXPECT_EQ(all->nameOf(all->cSymbolTbl.back()), "a_long_symbol_name");

  // `ProgramMemory` keeps headers, raw data and the string bytes, but no symbols, section numbers,
  // line numbers or relocations.
  std::unique_ptr<Coff> sections = read(bytes, Coff::Parts::ProgramMemory);
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(sections->cScnHdr.size(), 1u);
  EXPECT_EQ(sections->cRawData.at(".a_long_section_name").size(), 4u);
  EXPECT_TRUE(sections->cScnNum.empty());
  EXPECT_EQ(sections->cStringTbl.cBytes, all->cStringTbl.cBytes);
  EXPECT_TRUE(sections->cSymbolTbl.empty());
  EXPECT_TRUE(sections->cLineNum.empty());
  EXPECT_TRUE(sections->cReloc.empty());

  // A block the kept parts do not need is still checked.
  std::string cut = bytes;
  // 0x7FFF relocation entries overrun the image, and the reduced reads must still report it and
  // return null.
  patch16(cut, scnField(0, kNreloc), 0x7FFF);
  for (Coff::Parts parts :
       {Coff::Parts::ProgramMemory, Coff::Parts::ProgramAndSymbols}) {
    std::unique_ptr<Coff> coff;
    EXPECT_EQ(capturedErrors([&] { coff = read(cut, parts); }),
              "Error - Coff file 't.o' could not read relocation info.\n");
    EXPECT_EQ(coff, nullptr);
  }

  // The old layout's file names move into the string table in any case,
  // after the strings read.
  const std::string image = oldLayoutObject();
  std::unique_ptr<Coff> old;
  capturedErrors([&] { old = read(image, Coff::Parts::ProgramMemory); });
  ASSERT_NE(old, nullptr);
  // 26 bytes: 14 for "a_long_symbol" with its NUL, then 6 each for "abcde" and "fghij".
  EXPECT_EQ(old->cStringTbl.cBytes,
            std::string("a_long_symbol\0abcde\0fghij\0", 26));
  capturedErrors([&] { old = read(image, Coff::Parts::ProgramAndSymbols); });
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->cStringTbl.cBytes,
            std::string("a_long_symbol\0abcde\0fghij\0", 26));
  EXPECT_EQ(old->nameOf(readAux<aux_file>(old->cSymbolTbl[3])), "fghij");
  EXPECT_EQ(old->nameOf(old->cSymbolTbl[4]), "a_long_symbol");
  EXPECT_EQ(old->cLineNum.at(".code").size(), 2u);
}
