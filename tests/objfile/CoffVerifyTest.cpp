/*
 * Checks Coff::verify on objects from CoffBuilder that are broken one index at a time, comparing
 * both its result and the exact text it prints on standard error. Each report is one line
 * beginning "Error - " and naming the file; verify returns 0 after any failure and keeps checking,
 * so one call can print several reports. The cases' symbol indexes follow validObject's order: the
 * file symbol and its aux entry at 0 and 1, fn at 2 with its aux at 3, tag at 4 with its aux at 5.
 */
#include "CoffBuilder.h"
#include "CoffTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Two sections, a file symbol, a function with its aux entry, a tag with
// its aux entry and a relocation: everything verify looks at.
CoffBuilder validObject() {
  CoffBuilder b;
  b.section(".code", kScnTypeCode)
      .words({1, 2})
      .reloc(0, "fn", 2)
      .line(3, 0, 0, 2, kLineHasFcnNdx)
      .section(".data", kScnTypeUdata)
      .zeros(2)
      .fileSymbol("x.asm")
      .function("fn", 0, ".code")
      .aux(aux_fcn{0, 2, 0, 0})
      .symbolIn("tag", 0, ".code", kClassStructTag)
      .aux(aux_tag{2, 0});
  return b;
}

// Captures what verify prints while checking its return value, so callers compare the text alone.
std::string verifyErrors(const Coff &coff, int expectedResult) {
  std::string errors;
  errors = capturedErrors([&] { EXPECT_EQ(coff.verify(), expectedResult); });
  return errors;
}

} // namespace

TEST(CoffVerify, AcceptsAConsistentObject) {
  Coff coff = validObject().build();
  EXPECT_EQ(verifyErrors(coff, 1), "");
}

TEST(CoffVerify, ReportsEachBrokenIndexWithItsText) {
  // clang-format off
  struct Case {
    const char *what;
    void (*breakIt)(Coff &);
    const char *error;
  } cases[] = {
      {"section number", [](Coff &c) { c.cSymbolTbl[2].n_scnum = 3; }, "Coff file 'v.o' symbol[2] has an invalid n_scnum."},
      {"symbol long name", [](Coff &c) { c.cSymbolTbl[2].setNameOffset(1000); }, "Coff file 'v.o' symbol[2] has an invalid n_offset."},
      {"section long name", [](Coff &c) { c.cScnHdr.at(".data").setNameOffset(1000); }, "Coff file 'v.o' section[1] has an invalid s_offset."},
      {"relocation symbol", [](Coff &c) { c.cReloc.at(".code")[0].r_symndx = 6; }, "Coff file 'v.o', section '.code' reloc[0] has an invalid r_symndx."},
      {"function aux end index, under the aux entry's own index", [](Coff &c) { writeAux(c.cSymbolTbl[3], aux_fcn{0, 2, 0, 6}); }, "Coff file 'v.o' symbol[3] has an invalid x_tagndx or x_endndx."},
      {"tag aux end index", [](Coff &c) { writeAux(c.cSymbolTbl[5], aux_tag{2, 99}); }, "Coff file 'v.o' symbol[5] has an invalid x_tagndx or x_endndx."},
      {"line source index", [](Coff &c) { c.cLineNum.at(".code")[0].l_srcndx = 6; }, "Coff file 'v.o', section '.code' line[0] has an invalid l_srcndx."},
      {"line function index", [](Coff &c) { c.cLineNum.at(".code")[0].l_fcnndx = 0xFFFFFFFFu; }, "Coff file 'v.o', section '.code' line[0] has an invalid l_fcnndx."},
      {"header and number maps disagree", [](Coff &c) { c.cScnNum[3] = ".code"; }, "Coff file 'v.o', cScnHdr.size() != cScnNum.size() . "},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case breaks a fresh copy; with two sections and six symbols, section number 3 and
    // symbol index 6 fall outside the ranges, offset 1000 lies past the string table, and a third
    // number entry makes the two section maps differ in size.
    Coff coff = validObject().build();
    coff.cFileName = "v.o";
    c.breakIt(coff);
    EXPECT_EQ(verifyErrors(coff, 0), std::string("Error - ") + c.error + "\n");
  }
}

// With no symbols, each section that has relocations gets one report, here .a and .b, and no
// relocation or line index is reported on its own; once the relocations are gone, the line entry
// naming 77 passes.
TEST(CoffVerify, EmptySymbolTableIsReportedOncePerSectionAndNoIndexIsInvalid) {
  CoffBuilder b;
  b.section(".a", kScnTypeCode)
      .words({0})
      .relocIndex(0, 5, 1)
      .relocIndex(0, 9, 1)
      .line(1, 0, 77, 77)
      .section(".b", kScnTypeCode)
      .words({0})
      .relocIndex(0, 1, 1);
  Coff coff = b.build();
  coff.cFileName = "e.o";
  std::string once = "Error - Coff file 'e.o' has relocation entries but an "
                     "empty symbol table.\n";
  EXPECT_EQ(verifyErrors(coff, 0), once + once);
  coff.cReloc.clear();
  EXPECT_EQ(verifyErrors(coff, 1), "");
}

TEST(CoffVerify, ReportsEveryFailureAndTheSizeMismatchLast) {
  std::string bytes = CoffBuilder()
                          .section(".same", kScnTypeCode)
                          .words({1})
                          .section(".same2", kScnTypeCode)
                          .words({2})
                          .symbol("s", 0, 7, kClassStatic)
                          .fileBytes();
  // The second section header starts at 36 + 40 = 76 and its name's sixth byte is at 81; zeroing
  // two bytes there turns .same2 into .same, so both headers share one name while the number map
  // keeps two.
  patch16(bytes, 36 + 40 + 5, 0); // ".same2" becomes ".same"
  std::unique_ptr<Coff> coff = makeFromBytes(bytes, "d.o");
  ASSERT_NE(coff, nullptr);
  // The bad section number 7 is reported first and the size mismatch last.
  EXPECT_EQ(verifyErrors(*coff, 0),
            "Error - Coff file 'd.o' symbol[0] has an invalid n_scnum.\n"
            "Error - Coff file 'd.o', cScnHdr.size() != cScnNum.size() . \n");
}

// A large table's reports come in the order of the checks and, within
// one check, of the entries.
TEST(CoffVerify, LargeTableReportsEveryFailureInOrder) {
  Coff coff = validObject().build();
  coff.cFileName = "big.o";
  const std::size_t first = coff.cSymbolTbl.size();
  // Forty thousand extra symbols, each named through the offset add returns, with cAuxType kept at
  // one entry per symbol; all valid, so verify prints nothing.
  for (std::size_t i = 0; i < 40000; ++i) {
    syment sym;
    sym.setNameOffset(coff.cStringTbl.add("long_symbol_name"));
    sym.n_scnum = 1;
    sym.n_sclass = kClassStatic;
    coff.cSymbolTbl.push_back(sym);
    coff.cAuxType.push_back(kAuxNone);
  }
  EXPECT_EQ(verifyErrors(coff, 1), "");

  // The later index is broken first, yet within the n_scnum check the reports come in entry order.
  coff.cSymbolTbl[first + 39000].n_scnum = 9;
  coff.cSymbolTbl[first + 7].n_scnum = 9;
  // Inside a name: no name starts there.
  syment &inside = coff.cSymbolTbl[first + 5];
  inside.setNameOffset(inside.nameOffset() + 1);
  // 50000 is past the symbol count, and the line check reports it after all symbol checks.
  coff.cLineNum.at(".code")[0].l_srcndx = 50000;
  const std::string at = "Error - Coff file 'big.o' ";
  EXPECT_EQ(verifyErrors(coff, 0),
            at + "symbol[" + std::to_string(first + 7) +
                "] has an invalid n_scnum.\n" + at + "symbol[" +
                std::to_string(first + 39000) + "] has an invalid n_scnum.\n" +
                at + "symbol[" + std::to_string(first + 5) +
                "] has an invalid n_offset.\n" +
                "Error - Coff file 'big.o', section '.code' line[0] has an "
                "invalid l_srcndx.\n");
}
