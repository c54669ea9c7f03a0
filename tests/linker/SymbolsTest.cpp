// Section loading, symbol and line relocation, string-table merge and
// external resolution, on inputs built with the test object builder.
#include "LinkerSetup.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Every test here links against the same memory: processor kTrellId, one code page from 0 to 0xFF
// and one data bank from 0x20 to 0x7F. Tests that loop call reset() and then SetUp() themselves,
// so each pass starts again from this page and bank.
class SymbolsTest : public LinkerSetup, public ::testing::Test {
protected:
  void SetUp() override {
    useProcessor(kTrellId);
    codePage("page0", 0, 0xFF);
    bank(linker.cDataBanks, "bank0", 0x20, 0x7F);
  }
  // Each input starts from a builder that already carries processor 0x1001, so the tests only add
  // sections and symbols to it.
  CoffBuilder object() const {
    CoffBuilder builder;
    builder.processor(0x1001);
    return builder;
  }
};

// Plain pieces of ".data" follow one another in input order, while every piece of the overlay "ov"
// starts at the section's start, and the section is only as large as its largest piece.
TEST_F(SymbolsTest, LaysPiecesOutInInputOrderAndOverlaysAtTheStart) {
  input("a.o", object()
                   .section(".data", kScnTypeUdata)
                   .zeros(4)
                   .section("ov", kScnTypeUdata, kScnOverlay)
                   .zeros(2));
  input("b.o", object()
                   .section(".data", kScnTypeUdata)
                   .zeros(4)
                   .symbolIn("b_var", 1, ".data", kClassStatic)
                   .section("ov", kScnTypeUdata, kScnOverlay)
                   .zeros(3)
                   .symbolIn("b_ov", 2, "ov", kClassLabel));
  // Load starts exist only after mapping and loading, and symbols move only at resolve(), so the
  // checks follow that order.
  ASSERT_EQ(mapAndLoad(), 1) << error;
  const Memory &bank = *linker.cScnMem.at(".data");
  const std::uint32_t data = bank.getSectionStart(".data");
  EXPECT_EQ(bank.getLoadStart(0, ".data"), data);
  EXPECT_EQ(bank.getLoadStart(1, ".data"), data + 4);
  const std::uint32_t ov = bank.getSectionStart("ov");
  // The overlay pieces are 2 and 3 bytes, so the section is 3 bytes rather than their sum of 5.
  EXPECT_EQ(bank.getSectionSize("ov"), 3u);
  EXPECT_EQ(bank.getLoadStart(0, "ov"), ov);
  EXPECT_EQ(bank.getLoadStart(1, "ov"), ov);
  ASSERT_EQ(resolve(), 1) << error;
  // b.o's piece of ".data" begins after a.o's 4 bytes, so "b_var", declared at 1 within it, ends
  // up at data + 5.
  EXPECT_EQ(symbolOf(1, "b_var").n_value, data + 4 + 1);
  // b.o's overlay piece starts at the section start like a.o's, so "b_ov", declared at 2, lands at
  // ov + 2.
  EXPECT_EQ(symbolOf(1, "b_ov").n_value, ov + 2);
}

TEST_F(SymbolsTest, ManySectionsLoadAndTheFirstMisfitInInputOrderIsReported) {
  // Enough sections to be loaded on several threads: each keeps its pieces
  // in input order, and of two pieces that outgrow their space the one an
  // input-by-input walk meets first is named.
  for (int withMisfits = 0; withMisfits < 2; ++withMisfits) {
    // The first pass checks the layout, and the second grows two pieces after their space was
    // given out.
    SCOPED_TRACE(withMisfits);
    reset();
    SetUp();
    // bank0 spans fewer than 0x80 addresses, which is too few for the 200 one-byte pieces of
    // ".data" alone, so a larger bank is added.
    bank(linker.cDataBanks, "bank1", 0x100, 0x7FF);
    for (int i = 0; i < 200; ++i)
      input("in" + std::to_string(i) + ".o",
            object()
                .section(".data", kScnTypeUdata)
                .zeros(1)
                .section("own" + std::to_string(i), kScnTypeUdata)
                .zeros(1)
                .build());
    // Only map() runs here, so the header sizes can be changed between allocation and loading.
    ASSERT_EQ(map(), 1) << error;
    if (withMisfits) {
      // Both pieces were given 1 byte and now claim 2. Input 120 comes before input 150, so its
      // section is the one reported, even though input 150's piece belongs to the larger shared
      // ".data".
      linker.cCoff[150]->cScnHdr.at(".data").s_size = 2;
      linker.cCoff[120]->cScnHdr.at("own120").s_size = 2;
    }
    EXPECT_EQ(linker.loadSections(error), withMisfits ? 0 : 1);
    if (withMisfits) {
      EXPECT_EQ(error, "section 'own120' of file 'in120.o' does not fit the "
                       "space allocated for it.");
      continue;
    }
    const Memory &bank = *linker.cScnMem.at(".data");
    const std::uint32_t data = bank.getSectionStart(".data");
    // Every piece of ".data" is one byte, so input i's piece starts i bytes into the section.
    for (InputIndex i = 0; i < 200; ++i)
      EXPECT_EQ(bank.getLoadStart(i, ".data"), data + i);
  }
}

// Two pieces of an overlay placed at 0x30 each keep their own length, 4 and 2, instead of taking
// the larger one, and a symbol in an absolute section is not moved.
TEST_F(SymbolsTest, AbsoluteOverlayPiecesKeepTheirOwnSize) {
  input("a.o",
        object().section("abs", kScnTypeUdata, kScnOverlay).at(0x30).zeros(4));
  input("b.o", object()
                   .section("abs", kScnTypeUdata, kScnOverlay)
                   .at(0x30)
                   .zeros(2)
                   .symbolIn("x", 0x31, "abs", kClassStatic));
  ASSERT_EQ(mapAndLoad(), 1) << error;
  const Memory &bank = *linker.cScnMem.at("abs");
  EXPECT_EQ(bank.getLoadSize(0, "abs"), 4u);
  EXPECT_EQ(bank.getLoadSize(1, "abs"), 2u);
  ASSERT_EQ(resolve(), 1) << error;
  EXPECT_EQ(symbolOf(1, "x").n_value, 0x31u); // stays where it was declared
}

// pad.o puts two code words ahead of a.o's piece. The test checks that only symbols of relocatable
// classes and only line entries of code sections move with it.
TEST_F(SymbolsTest, MovesOnlyRelocatableClassesAndCodeLines) {
  input("pad.o", object().section(".code", kScnTypeCode).words({0, 0}));
  input("a.o", object()
                   .section(".code", kScnTypeCode)
                   .words({0, 0, 0})
                   .line(7, 1)
                   .section(".data", kScnTypeUdata)
                   .zeros(2)
                   .line(8, 1)
                   .symbolIn("fn", 1, ".code", kClassFunction)
                   .symbolIn("blk", 2, ".code", kClassBlock)
                   .symbolIn("eos", 5, ".code", kClassEndOfStruct)
                   .symbol("abs", 9, kScnNumAbsolute, kClassStatic));
  ASSERT_EQ(mapAndLoad(), 1) << error;
  const std::uint32_t code =
      linker.cScnMem.at(".code")->getSectionStart(".code");
  ASSERT_EQ(resolve(), 1) << error;
  // The second input's piece starts two words into the section.
  EXPECT_EQ(symbolOf(1, "fn").n_value, code + 2 + 1);
  EXPECT_EQ(symbolOf(1, "blk").n_value, code + 2 + 2);
  // An end-of-struct entry keeps its value 5 although its section number is ".code".
  EXPECT_EQ(symbolOf(1, "eos").n_value, 5u);
  // A symbol in the absolute section keeps its value 9.
  EXPECT_EQ(symbolOf(1, "abs").n_value, 9u);
  // The line entry in ".code" at address 1 moves with its piece to code + 2 + 1.
  EXPECT_EQ(linker.cCoff[1]->cLineNum.at(".code")[0].l_paddr, code + 2 + 1);
  // The line entry in ".data" keeps address 1: line addresses move only in code sections.
  EXPECT_EQ(linker.cCoff[1]->cLineNum.at(".data")[0].l_paddr, 1u);
}

// The merged table holds each distinct string once, sorted, and every name offset and file aux
// offset is rewritten to point into it.
TEST_F(SymbolsTest, MergedStringTableSharesStringsInAscendingOrder) {
  input("a.o", object()
                   .fileSymbol("source_a.asm")
                   .section(".code", kScnTypeCode)
                   .words({0})
                   .global("shared_long_name", 0, ".code"));
  // This ".file" entry's name is stored in the entry itself, so it adds nothing to the merged
  // table, which holds only the three strings expected below.
  syment bareFile;
  Coff::setName(bareFile, {}, ".file");
  bareFile.n_sclass = kClassFile;
  input("b.o", object()
                   .rawEntry(bareFile) // no file auxiliary entry follows
                   .external("shared_long_name")
                   .external("zz_other_long_one"));
  input("c.o", object()
                   .section(".code", kScnTypeCode)
                   .words({0})
                   .global("zz_other_long_one", 0, ".code"));
  ASSERT_EQ(mapAndLoad(), 1) << error;
  ASSERT_EQ(resolve(), 1) << error;
  // The first string sits at offset 4, and each following one begins after the previous string and
  // its terminating zero: 4 + 16 + 1 = 21, and 21 + 12 + 1 = 34.
  const std::map<int, std::string> expected = {
      {4, "shared_long_name"}, {21, "source_a.asm"}, {34, "zz_other_long_one"}};
  EXPECT_EQ(stringsOf(linker.cOutput.cStringTbl), expected);
  EXPECT_EQ(symbolOf(0, "shared_long_name").nameOffset(), 4u);
  // b.o only refers to "shared_long_name", yet it points at the same single copy as a.o's
  // definition.
  EXPECT_EQ(symbolOf(1, "shared_long_name").nameOffset(), 4u);
  EXPECT_EQ(symbolOf(2, "zz_other_long_one").nameOffset(), 34u);
  const Coff &a = *linker.cCoff[0];
  // a.o's ".file" entry is symbol 0, so its file auxiliary entry is entry 1, and it now points at
  // "source_a.asm" in the merged table.
  EXPECT_EQ(readAux<aux_file>(a.cSymbolTbl[1]).x_offset, 21u);
  // Resolving gives b.o's reference the value of a.o's definition.
  EXPECT_EQ(symbolOf(1, "shared_long_name").n_value,
            symbolOf(0, "shared_long_name").n_value);
}

TEST_F(SymbolsTest, MergesManyTablesAsOneOrderedSetWould) {
  // Enough strings for the merge to split its sort: names shared by
  // several inputs, names that agree in their first 16 bytes and differ
  // later or in length, and a 16-byte name that begins a longer one.
  std::set<std::string> all;
  std::vector<std::vector<std::string>> names(150);
  for (std::size_t input = 0; input < names.size(); ++input) {
    for (int k = 0; k < 250; ++k) {
      // The multipliers make the same number come up in several inputs, so many names are shared
      // across tables.
      const int shared = static_cast<int>((input * 7 + k * 13) % 9000);
      std::string name;
      switch (k % 4) {
      case 0:
        name = "short_name_" + std::to_string(shared);
        break;
      case 1:
        name = "a_common_prefix_" + std::to_string(shared);
        break;
      case 2:
        name = "a_common_prefix_" + std::string(1 + shared % 5, 'z');
        break;
      default:
        name = "own_name_" + std::to_string(input) + "_" + std::to_string(k);
      }
      names[input].push_back(name);
    }
    // Every input also holds the bare 16-byte prefix, which sorts ahead of each longer name that
    // begins with it.
    names[input].push_back("a_common_prefix_");
    for (const std::string &name : names[input])
      all.insert(name);
  }
  for (const auto &inputNames : names) {
    CoffBuilder builder = object();
    for (const std::string &name : inputNames)
      builder.external(name);
    input("in.o", builder);
  }
  ASSERT_GT(all.size(), 10000u);
  linker.mergeStringTbls(error);
  std::map<int, std::string> expected;
  std::map<std::string, std::uint32_t> offsetOf;
  // The set iterates in ascending order, so the expected table lays the names out from offset 4,
  // each one taking its length plus a terminating zero.
  std::uint32_t offset = 4;
  for (const std::string &name : all) {
    expected.emplace(static_cast<int>(offset), name);
    offsetOf[name] = offset;
    offset += static_cast<std::uint32_t>(name.size()) + 1;
  }
  EXPECT_EQ(stringsOf(linker.cOutput.cStringTbl), expected);
  for (std::size_t input = 0; input < names.size(); ++input) {
    SCOPED_TRACE(input);
    const Coff &coff = *linker.cCoff[input];
    std::size_t at = 0;
    // The walk skips auxiliary entries, so "at" counts symbols only. External entries are added in
    // name order, so symbol number "at" carries names[input][at].
    for (std::size_t i = 0; i < coff.cSymbolTbl.size();
         i += 1 + coff.cSymbolTbl[i].n_numaux, ++at) {
      const syment &sym = coff.cSymbolTbl[i];
      ASSERT_LT(at, names[input].size());
      EXPECT_EQ(sym.nameOffset(), offsetOf.at(names[input][at]));
      EXPECT_EQ(Coff::getName(sym, coff.cStringTbl), names[input][at]);
    }
  }
}

TEST_F(SymbolsTest, MovesTheOffsetOfALongFileName) {
  // A ".file" entry whose name sits in the string table, with no
  // auxiliary entry: its name must follow the merged table too.
  syment longFile;
  longFile.setNameOffset(0); // set once the table holds ".file"
  longFile.n_sclass = kClassFile;
  CoffBuilder builder = object();
  // The index is taken before the raw entry is added, so it names the ".file" entry itself.
  const std::uint32_t index = builder.nextSymbolIndex();
  builder.rawEntry(longFile)
      .section(".code", kScnTypeCode)
      .words({0})
      .global("a_long_symbol_name", 0, ".code");
  Coff coff = builder.build();
  // The entry's name offset can only be set after build(), once ".file" has been added to the
  // object's string table.
  coff.cSymbolTbl[index].setNameOffset(coff.cStringTbl.add(".file"));
  input("a.o", coff);
  ASSERT_EQ(mapAndLoad(), 1) << error;
  ASSERT_EQ(resolve(), 1) << error;
  const Coff &a = *linker.cCoff[0];
  // '.' sorts before 'a', so ".file" is the first string of the merged table and lands at offset
  // 4.
  EXPECT_EQ(a.cSymbolTbl[index].nameOffset(), 4u);
  EXPECT_EQ(Coff::getName(a.cSymbolTbl[index], a.cStringTbl), ".file");
}

// The linker gives values to references with no input definition: ".buf" resolves to the start of
// section "buf", while "_stack", "_stksize" and "_cinit" come from the stack set here and the
// ".cinit" section.
TEST_F(SymbolsTest, ResolvesSectionReferencesAndLinkerSymbols) {
  linker.cStackDescSet = 1;
  linker.cStackDesc = StackDesc(6, "");
  input("a.o", object()
                   .section("buf", kScnTypeUdata)
                   .zeros(3)
                   .external(".buf")
                   .external("_stack")
                   .external("_stksize")
                   .external("_cinit"));
  ASSERT_EQ(mapAndLoad(), 1) << error;
  ASSERT_EQ(resolve(), 1) << error;
  EXPECT_EQ(symbolOf(0, ".buf").n_value,
            linker.cScnMem.at("buf")->getSectionStart("buf"));
  EXPECT_EQ(symbolOf(0, "_stack").n_value,
            linker.cScnMem.at(".stack")->getSectionStart(".stack"));
  // "_stksize" takes the size given to StackDesc, here 6.
  EXPECT_EQ(symbolOf(0, "_stksize").n_value, 6u);
  EXPECT_EQ(symbolOf(0, "_cinit").n_value,
            linker.cScnMem.at(".cinit")->getSectionStart(".cinit"));
}

TEST_F(SymbolsTest, ReportsUnresolvedAndDuplicateSymbols) {
  struct Case {
    const char *what;
    int withStack;
    CoffBuilder first, second;
    std::string text;
  };
  const CoffBuilder defines = object()
                                  .section(".code", kScnTypeCode)
                                  .words({0})
                                  .global("twice", 0, ".code");
  // clang-format off
  const std::vector<Case> cases = {
      {"duplicate", 0, defines, defines, "symbol 'twice' has multiple definitions."},
      {"linker's own symbol", 0, defines, object().section("x", kScnTypeCode).words({0}).global("_cinit", 0, "x"), "symbol '_cinit' has multiple definitions."},
      {"stack symbol", 1, defines, object().section("x", kScnTypeCode).words({0}).global("_stack", 0, "x"), "symbol '_stack' has multiple definitions."},
      {"unresolved", 0, defines, object().external("missing"), "could not resolve symbol 'missing' in file 'second.o'."},
      {"stack without directive", 0, defines, object().external("_stksize"), "could not resolve symbol '_stksize' in file 'second.o'."},
      {"section reference", 0, defines, object().external(".nowhere"), "could not resolve section reference 'nowhere' in file 'second.o'."},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    SetUp();
    // withStack decides whether "_stack" and "_stksize" exist. Without it, the "stack without
    // directive" case shows that "_stksize" is left unresolved.
    linker.cStackDescSet = c.withStack;
    linker.cStackDesc = StackDesc(2, "");
    input("first.o", c.first);
    input("second.o", c.second);
    // Mapping and loading succeed in every case; each failure appears only when names are
    // resolved.
    ASSERT_EQ(mapAndLoad(), 1) << error;
    EXPECT_EQ(resolve(), 0);
    EXPECT_EQ(error, c.text);
  }
}

TEST_F(SymbolsTest, ManyInputsResolveAndReportTheFirstFailureInInputOrder) {
  // Every input resolves its own references, and of two failing inputs
  // the earlier one is named.
  for (int withFailures = 0; withFailures < 2; ++withFailures) {
    SCOPED_TRACE(withFailures);
    reset();
    SetUp();
    input("defs.o", object()
                        .section("text", kScnTypeCode)
                        .words({0, 0, 0})
                        .global("shared", 2, "text"));
    for (int i = 1; i < 200; ++i) {
      // The section is named "text", and the reference ".text" resolves to that section's start.
      CoffBuilder user = object().external("shared").external(".text");
      if (withFailures && i == 120)
        user.external("missing_120");
      if (withFailures && i == 150)
        user.external("missing_150");
      input("user" + std::to_string(i) + ".o", user);
    }
    ASSERT_EQ(mapAndLoad(), 1) << error;
    const std::uint32_t text =
        linker.cScnMem.at("text")->getSectionStart("text");
    if (withFailures) {
      EXPECT_EQ(resolve(), 0);
      EXPECT_EQ(error, "could not resolve symbol 'missing_120' in file "
                       "'user120.o'.");
      continue;
    }
    ASSERT_EQ(resolve(), 1) << error;
    for (InputIndex i = 1; i < 200; ++i) {
      // "shared" is declared at 2 in "text", so every user gets text + 2.
      EXPECT_EQ(symbolOf(i, "shared").n_value, text + 2);
      EXPECT_EQ(symbolOf(i, ".text").n_value, text);
    }
  }
}

TEST_F(SymbolsTest, ManyInputsReportTheRepeatedDefinitionMetFirst) {
  // Names defined twice among many inputs: the repeat an input-by-input
  // walk meets first is named, the linker's own symbols counting as the
  // first definitions.
  for (int i = 0; i < 200; ++i) {
    CoffBuilder definer =
        object().section("t" + std::to_string(i), kScnTypeCode).words({0});
    definer.global("own" + std::to_string(i), 0, "t" + std::to_string(i));
    // "twice" is defined by d60 and by d170, and d100 also defines "_cinit".
    if (i == 60 || i == 170)
      definer.global("twice", 0, "t" + std::to_string(i));
    if (i == 100)
      definer.global("_cinit", 0, "t100");
    input("d" + std::to_string(i) + ".o", definer);
  }
  ASSERT_EQ(mapAndLoad(), 1) << error;
  EXPECT_EQ(resolve(), 0);
  // "_cinit" is already entered before any input, so d100's definition is a repeat that the walk
  // meets before d170 repeats "twice".
  EXPECT_EQ(error, "symbol '_cinit' has multiple definitions.");
  // Every name met before the repeat is entered, none after it.
  EXPECT_EQ(linker.cExtSymDef.count("own99"), 1u);
  EXPECT_EQ(linker.cExtSymDef.count("twice"), 1u);
  // own100 is added to d100 before "_cinit", so it is entered before the walk stops.
  EXPECT_EQ(linker.cExtSymDef.count("own100"), 1u); // before "_cinit"
  EXPECT_EQ(linker.cExtSymDef.count("own101"), 0u);
  EXPECT_EQ(linker.cExtSymDef.count("own150"), 0u);
}

TEST_F(SymbolsTest, ResolvesManySymbolsQuickly) {
  // Guards against per-symbol scans of the definitions, the sections or
  // the string tables. The entries are added directly: the builder itself
  // is not made for tables this large.
  Coff defs = object().section(".code", kScnTypeCode).words({0}).build();
  Coff refs = object().build();
  // For each of 30000 names, defs gets a definition and refs gets a reference, and each entry gets
  // a matching kAuxNone slot.
  for (int i = 0; i < 30000; ++i) {
    const std::string name = "symbol_number_" + std::to_string(i);
    syment sym;
    sym.n_sclass = kClassExternal;
    for (Coff *coff : {&defs, &refs}) {
      // Section number 1 makes the entry a definition in ".code", and 0 leaves it an undefined
      // reference.
      sym.n_scnum = coff == &defs ? 1 : 0;
      sym.setNameOffset(coff->cStringTbl.add(name));
      coff->cSymbolTbl.push_back(sym);
      coff->cAuxType.push_back(kAuxNone);
    }
  }
  input("defs.o", defs);
  input("refs.o", refs);
  ASSERT_EQ(mapAndLoad(), 1) << error;
  ASSERT_EQ(resolve(), 1) << error;
  // The table holds the 30000 names plus one entry that these inputs did not define.
  EXPECT_EQ(linker.cExtSymDef.size(), 30001u);
}

} // namespace
