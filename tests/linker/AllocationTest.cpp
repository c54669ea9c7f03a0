// Section allocation, the stack and the initialisation table, on a Linker
// set up directly (memories and per-section records as the checks leave
// them).
#include "LinkerSetup.h"

#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

// Each test builds the linker's memories and section records through the LinkerSetup helpers. It
// then calls map(), which returns 1 on success and otherwise leaves its message in error, and
// reads back the placements with startOf and memoryOf.
class AllocationTest : public LinkerSetup, public ::testing::Test {};

TEST_F(AllocationTest, PlacesAbsoluteSectionsFirstAndRelocatableAroundThem) {
  useProcessor(kTrellId);
  codePage("page0", 0, 0x1F);
  absolute("abs", kScnTypeCode, 0, 8); // 4 words at 0..3
  section("big", kScnTypeCode, 0x10);  // 8 words
  section("small", kScnTypeCode, 0x10);
  ASSERT_EQ(map(), 1) << error;
  EXPECT_EQ(startOf("abs"), 0u);
  // The table (2 words) comes before the sections without directive;
  // equal sizes go in name order.
  EXPECT_EQ(startOf(".cinit"), 4u);
  // On this processor a 0x10-byte section takes 8 words, so with 'abs' on 0..3 and the table on
  // 4..5, 'big' runs 6..13 and 'small' starts at 14.
  EXPECT_EQ(startOf("big"), 6u);
  EXPECT_EQ(startOf("small"), 14u);
}

TEST_F(AllocationTest, PlacesLargerSectionFirst) {
  useProcessor(kTrellId);
  codePage("page0", 0, 0x7F);
  section("a", kScnTypeCode, 0x20);
  section("b", kScnTypeCode, 0x40);
  ASSERT_EQ(map(), 1) << error;
  EXPECT_EQ(startOf(".cinit"), 0u);
  // The table still leads. 'b' is 0x40 bytes, which is 0x20 words, so it takes 2..0x21 and 'a'
  // follows at 0x22 although its name sorts first.
  EXPECT_EQ(startOf("b"), 2u);
  EXPECT_EQ(startOf("a"), 0x22u);
}

TEST_F(AllocationTest, ProtectedPageTakesOnlySectionsThatNameIt) {
  useProcessor(kTrellId);
  codePage("open", 0, 0x3F);
  codePage("prot", 0x40, 0x7F, "", 1);
  section("free", kScnTypeCode, 4);
  section("named", kScnTypeCode, 4);
  absolute("fixed", kScnTypeCode, 0x50, 4);
  directive("named", "prot");
  ASSERT_EQ(map(), 1) << error;
  EXPECT_EQ(memoryOf("free"), "open");
  EXPECT_EQ(memoryOf("named"), "prot");
  // The absolute section lands in the protected page at its fixed address without any directive,
  // while 'free' and the table keep to 'open'.
  EXPECT_EQ(memoryOf("fixed"), "prot");
  EXPECT_EQ(memoryOf(".cinit"), "open");
}

TEST_F(AllocationTest, AlignsCodeOnlyOnByteAddressedProgramMemory) {
  useProcessor(kQuolmId);
  codePage("page0", 0, 0xFF);
  absolute("odd", kScnTypeRomdata, 1, 1); // leaves a free range at 2
  section("code", kScnTypeCode, 4);
  section("rom", kScnTypeRomdata, 1);
  ASSERT_EQ(map(), 1) << error;
  // On byte-addressed memory code must start on an even address, so the test checks only the
  // parity of the start that the allocator picked.
  EXPECT_EQ(startOf("code") % 2, 0u);
  EXPECT_EQ(startOf("rom"), 0u); // the one-byte hole before "odd"
}

TEST_F(AllocationTest, ImageSizeDependsOnWordWidth) {
  // clang-format off
  for (auto [id, imageSize] : {std::pair<ProcessorId, std::uint32_t>
       {kTrellId, 20},
       {kBraskId, 10},
       {kQuolmId, 10}}) {
    // clang-format on
    SCOPED_TRACE(int(id));
    // reset() clears the fixture because each pass sets up its own processor and memories.
    reset();
    useProcessor(id);
    codePage("page0", 0, 0xFF);
    bank(linker.cDataBanks, "bank0", 0x20, 0x7F);
    section("data", kScnTypeIdata, 10);
    ASSERT_EQ(map(), 1) << error;
    // For a 10-byte idata section the linker adds an image section 'data_i'. It is 20 bytes on
    // kTrellId and 10 on the other two, while 'data' itself stays in the data bank.
    EXPECT_EQ(linker.cScnMem.at("data_i")->getSectionSize("data_i"), imageSize);
    EXPECT_EQ(memoryOf("data"), "bank0");
  }
}

TEST_F(AllocationTest, ImageOfAbsoluteIdataIsRelocatable) {
  useProcessor(kTrellId);
  codePage("page0", 0, 0xFF);
  bank(linker.cDataBanks, "bank0", 0x20, 0x7F);
  absolute("data", kScnTypeIdata, 0x30, 3);
  ASSERT_EQ(map(), 1) << error;
  EXPECT_EQ(startOf("data"), 0x30u);
  // The RAM copy keeps its fixed address, but its image section is placed freely in the code page.
  EXPECT_EQ(memoryOf("data_i"), "page0");
}

TEST_F(AllocationTest, SharedAndAccessSectionsGoToTheirOwnBanks) {
  useProcessor(kTrellId);
  codePage("page0", 0, 0xFF);
  bank(linker.cDataBanks, "bank0", 0x20, 0x7F);
  bank(linker.cShareBanks, "shared", 0x70, 0x7F);
  bank(linker.cAccessBanks, "access", 0x80, 0x8F);
  // The flag given as the last argument, not a directive, sends each section to the bank list of
  // its kind.
  section("s", kScnTypeIdata, 2, kScnShared);
  section("a", kScnTypeUdata, 2, kScnAccess);
  ASSERT_EQ(map(), 1) << error;
  EXPECT_EQ(memoryOf("s"), "shared");
  EXPECT_EQ(memoryOf("a"), "access");
}

TEST_F(AllocationTest, ReportsEachAllocationFailure) {
  struct Case {
    const char *what;
    std::function<void(LinkerSetup &)> setUp;
    std::string text;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // "page0" is a code page, not a bank.
      {"missing memory", [](LinkerSetup &t) { t.section("s", kScnTypeIdata, 2); t.directive("s", "", "page0"); }, "section 's' has a memory 'page0' which is not defined in the linker command file."},
      {"named memory full", [](LinkerSetup &t) { t.section("s", kScnTypeUdata, 0x20); t.directive("s", "", "bank0"); }, "section 's' has a memory 'bank0' which can not fit the section. Section 's' length=0x00000020."},
      {"no memory fits", [](LinkerSetup &t) { t.section("s", kScnTypeUdata, 0x20); }, "section 's' can not fit the section. Section 's' length=0x00000020"},
      {"absolute in named memory", [](LinkerSetup &t) { t.absolute("s", kScnTypeUdata, 0x2E, 4); t.directive("s", "", "bank0"); }, "section 's' has a memory 'bank0' which can not fit the absolute section. Section 's' start=0x0000002e, length=0x00000004."},
      {"absolute nowhere", [](LinkerSetup &t) { t.absolute("s", kScnTypeUdata, 0x90, 1); }, "section 's' can not fit the absolute section. Section 's' start=0x00000090, length=0x00000001"},
      {"image with RAM", [](LinkerSetup &t) { t.section("d", kScnTypeIdata, 1); t.directive("d_i", "page0", "bank0"); }, "section 'd_i' can not have a 'RAM' memory attribute specified in the linker command file."},
      {"table with RAM", [](LinkerSetup &t) { t.directive(".cinit", "", "bank0"); }, "section '.cinit' contains initialized rom data and can not have a 'RAM' memory attribute specified in the linker command file."},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    useProcessor(kTrellId);
    codePage("page0", 0, 0xFF);
    // Every case starts from the same memories: a code page at 0..0xFF and a 16-location bank at
    // 0x20..0x2F. That is why a 0x20-long section overflows, and so does an absolute one covering
    // 0x2E..0x31.
    bank(linker.cDataBanks, "bank0", 0x20, 0x2F);
    c.setUp(*this);
    EXPECT_EQ(map(), 0);
    EXPECT_EQ(error, c.text);
  }
}

TEST_F(AllocationTest, RejectsOddAbsoluteCodeOnByteAddressedMemory) {
  useProcessor(kQuolmId);
  codePage("page0", 0, 0xFF);
  // Start 3 is odd, so this absolute code section is refused rather than moved.
  absolute("c", kScnTypeCode, 3, 2);
  EXPECT_EQ(map(), 0);
  EXPECT_EQ(error, "Absolute code section 'c' must start at a word-aligned "
                   "address.");
}

TEST_F(AllocationTest, StackGoesToNamedBankOrAnOpenDataBank) {
  for (const std::string named : {"", "shared", "access"}) {
    SCOPED_TRACE(named);
    reset();
    useProcessor(kTrellId);
    codePage("page0", 0, 0xFF);
    bank(linker.cShareBanks, "shared", 0x70, 0x7F);
    bank(linker.cAccessBanks, "access", 0x80, 0x8F);
    // 'prot' is protected, so with no name given the stack must skip it, as well as the shared and
    // access banks, and land in 'bank0'.
    bank(linker.cDataBanks, "prot", 0x90, 0xFF, 1);
    bank(linker.cDataBanks, "bank0", 0x20, 0x3F);
    linker.cStackDescSet = 1;
    linker.cStackDesc = StackDesc(8, named);
    ASSERT_EQ(map(), 1) << error;
    EXPECT_EQ(memoryOf(".stack"), named.empty() ? "bank0" : named);
  }
}

TEST_F(AllocationTest, InitTableListsNonEmptyIdataInNameOrder) {
  useProcessor(kTrellId);
  codePage("page0", 0, 0xFF);
  bank(linker.cDataBanks, "bank0", 0x20, 0x7F);
  section("a", kScnTypeIdata, 3);
  section("b", kScnTypeIdata, 0);
  section("c", kScnTypeIdata, 5);
  directive(".cinit", "page0");
  ASSERT_EQ(map(), 1) << error;
  // Section 'b' holds no data and is left out. The table then needs 40 bytes in '.cinit', against
  // 4 when empty, and initTableSize() agrees with the size map() gave the section.
  EXPECT_EQ(linker.initTableSize(), 40u);
  EXPECT_EQ(linker.cScnMem.at(".cinit")->getSectionSize(".cinit"), 40u);
  // map() also defines the table's symbol, at the table's start and as an external.
  EXPECT_EQ(linker.cInitSym.n_value, startOf(".cinit"));
  EXPECT_EQ(linker.cInitSym.n_sclass, kClassExternal);
  ASSERT_EQ(linker.buildInitTable(error), 1);
  const Data &table = linker.cInitTable;
  ASSERT_EQ(table.size(), 14u);
  const std::uint8_t *p = table.bytes();
  // The layout is 16-bit little-endian values: a count of 2, then for each listed section its
  // image start, its RAM start and its length. That gives 2 + 2 × 6 = 14 bytes.
  EXPECT_EQ(readLE16(p), 2);
  EXPECT_EQ(readLE16(p + 2), startOf("a_i"));
  EXPECT_EQ(readLE16(p + 4), startOf("a"));
  EXPECT_EQ(readLE16(p + 6), 3);
  EXPECT_EQ(readLE16(p + 8), startOf("c_i"));
  EXPECT_EQ(readLE16(p + 10), startOf("c"));
  EXPECT_EQ(readLE16(p + 12), 5);
}

TEST_F(AllocationTest, EmptyInitTableHoldsCountAlone) {
  useProcessor(kTrellId);
  codePage("page0", 0, 0xFF);
  ASSERT_EQ(map(), 1) << error;
  // With no idata at all, map() still places a 4-byte table, and buildInitTable writes only a zero
  // count.
  EXPECT_EQ(linker.cScnMem.at(".cinit")->getSectionSize(".cinit"), 4u);
  ASSERT_EQ(linker.buildInitTable(error), 1);
  ASSERT_EQ(linker.cInitTable.size(), 2u);
  EXPECT_EQ(readLE16(linker.cInitTable.bytes()), 0);
}

TEST_F(AllocationTest, ManySectionsAllocateQuickly) {
  // Guards against quadratic lookups of directives and sections.
  useProcessor(kBraskId);
  codePage("page0", 0, 0xFFFFF);
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "s" + std::to_string(i);
    // Sizes cycle through 2 to 14 bytes and every other section has a directive, so both sorted
    // and directed placement see many entries.
    section(name, kScnTypeCode, 2 + 2 * (i % 7));
    if (i % 2 == 0)
      directive(name, "page0");
  }
  ASSERT_EQ(map(), 1) << error;
  // The 20000 sections plus '.cinit'.
  EXPECT_EQ(linker.cScnMem.size(), 20001u);
}

} // namespace
