// The checks between loading and allocation: one processor for the link,
// sections of one name that agree, and SECTION memories that suit them.
#include "CoffBuilder.h"
#include "linker/Linker.h"
#include "mgproc/Processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Device codes fed to checkProcessor. The two family-1 codes let a case pair different processors
// of one family. The other families differ in word width, which the width test below turns into
// bytes per location.
constexpr std::uint16_t kTrellA = 0x1001; // family 1, 14-bit words
constexpr std::uint16_t kTrellB = 0x1002; // family 1
constexpr std::uint16_t kBrask = 0x2001;  // family 2, 16-bit words
constexpr std::uint16_t kVesk = 0x3001;   // family 3, 12-bit words
constexpr std::uint16_t kQuolm = 0x4001;  // family 4, byte-addressed

// Builds the object image, names it so error messages can cite the file, and appends it to cCoff.
// Input order matters because checkProcessor takes its processor from the earliest input that is
// not generic.
void addInput(Linker &linker, const std::string &fileName,
              const CoffBuilder &builder) {
  auto coff = std::make_unique<Coff>(builder.build());
  coff->cFileName = fileName;
  linker.cCoff.push_back(std::move(coff));
}

// An object that carries only a device code and file flags. Flags 0 mark a specific processor;
// kFileFamilyGeneric marks an input that agrees with any processor of its family.
CoffBuilder objectFor(std::uint16_t code, std::uint16_t flags = 0) {
  CoffBuilder builder;
  builder.processor(code).fileFlags(flags);
  return builder;
}

// ---- Processor ----

struct ProcessorCase {
  const char *label;
  std::uint16_t firstCode;
  std::uint16_t firstFlags;
  std::uint16_t secondCode;
  std::uint16_t secondFlags;
  // Whether checkProcessor should accept the pair; linkCode is checked only when it does.
  bool links;
  std::uint16_t linkCode; // device code of the chosen processor
};

// The rule the cases trace: the first input without kFileFamilyGeneric sets the processor, or the
// first input's processor if all are generic. Every input must name that processor or be generic
// of its family. For example, specific kTrellA with generic kTrellB links as kTrellA, while
// specific kTrellA with specific kTrellB fails.
TEST(CheckProcessor, ChoosesTheFirstSpecificInputAndChecksAgreement) {
  // clang-format off
  const ProcessorCase cases[] = {
      {"same processor", kTrellA, 0, kTrellA, 0, true, kTrellA},
      {"generic second input of the family", kTrellA, 0, kTrellB, kFileFamilyGeneric, true, kTrellA},
      {"generic first input gives way", kTrellB, kFileFamilyGeneric, kTrellA, 0, true, kTrellA},
      {"all generic: the first input's processor", kTrellB, kFileFamilyGeneric, kTrellA, kFileFamilyGeneric, true, kTrellB},
      {"two processors of one family", kTrellA, 0, kTrellB, 0, false, 0},
      {"generic input of another family", kTrellA, 0, kBrask, kFileFamilyGeneric, false, 0},
      {"all generic, two families", kTrellA, kFileFamilyGeneric, kVesk, kFileFamilyGeneric, false, 0},
  };
  // clang-format on
  for (const ProcessorCase &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Linker per case, so no processor or input from an earlier case carries over.
    Linker linker;
    addInput(linker, "a.o", objectFor(c.firstCode, c.firstFlags));
    addInput(linker, "b.o", objectFor(c.secondCode, c.secondFlags));
    std::string error;
    const int result = linker.checkProcessor(error);
    if (c.links) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(error, "");
      // cProcessor is compared through procCode, so each case can name the expected processor by
      // its device code.
      EXPECT_EQ(procCode(linker.cProcessor), c.linkCode);
    } else {
      EXPECT_EQ(result, 0);
      // Every kind of disagreement gives this one message, whichever pair of inputs breaks the
      // rule.
      EXPECT_EQ(error, "processor types do not agree across all input files.");
    }
  }
}

TEST(CheckProcessor, RefusesUnknownDeviceCodesWherever) {
  // Position 0 puts the unknown code in a.o and position 1 in b.o. The message must name the file
  // holding it, so the second input is checked even when the first is valid.
  for (int position = 0; position < 2; ++position) {
    SCOPED_TRACE(position);
    Linker linker;
    // 0x0BAD is a device code the test expects no supported processor to have.
    addInput(linker, "a.o", objectFor(position == 0 ? 0x0BAD : kTrellA));
    addInput(linker, "b.o", objectFor(position == 1 ? 0x0BAD : kTrellA));
    std::string error;
    EXPECT_EQ(linker.checkProcessor(error), 0);
    EXPECT_EQ(error, std::string("Unsupported processor type in file '") +
                         (position == 0 ? "a.o" : "b.o") + "'");
  }
}

// Memories declared before any input get their byte sizes from checkProcessor. The page's 16
// locations take 2 bytes each on the 14-, 16- and 12-bit processors (32 bytes) and 1 byte on the
// byte-addressed one (16). The bank's 16 locations are 8 bits in every case here, so 16 bytes.
TEST(CheckProcessor, GivesEveryMemoryTheProcessorWidths) {
  struct WidthCase {
    std::uint16_t code;
    std::uint16_t romBits;
    std::uint64_t pageBytes; // 16 locations
  };
  // clang-format off
  const WidthCase cases[] = {
      {kTrellA, 14, 32},
      {kBrask, 16, 32},
      {kVesk, 12, 32},
      {kQuolm, 8, 16},
  };
  // clang-format on
  for (const WidthCase &c : cases) {
    SCOPED_TRACE(c.code);
    Linker linker;
    std::string error;
    ASSERT_EQ(linker.addCodePage(
                  Memory("page", 0, 15, kProgramMemory, 0, 0, ""), error),
              1);
    ASSERT_EQ(linker.addDataBank(
                  Memory("bank", 0x20, 0x2F, kDataMemory, 0, 0, ""), error),
              1);
    addInput(linker, "a.o", objectFor(c.code));
    // Streams the checker's message into the failure report.
    ASSERT_EQ(linker.checkProcessor(error), 1) << error;
    EXPECT_EQ(linker.cRomWidthBits, c.romBits);
    EXPECT_EQ(linker.cRamWidthBits, 8);
    // largestHole is counted in bytes, so an untouched memory reports its whole size.
    EXPECT_EQ(linker.cCodePage.front().largestHole(), c.pageBytes);
    EXPECT_EQ(linker.cDataBanks.front().largestHole(), 16u);
  }
}

// ---- Section merging ----

// A linker on a Trell processor (2 bytes per program location).
struct MergeFixture : ::testing::Test {
  // Forces kTrellA on every input, so that section merging, not processor agreement, decides each
  // test.
  void add(const std::string &fileName, CoffBuilder builder) {
    builder.processor(kTrellA);
    addInput(linker, fileName, builder);
  }
  // Chooses the processor only on the first call, because merging sizes code pieces by the
  // processor's bytes per location. A processor failure returns -1, which is distinct from
  // mergeSections' 0 and 1. Its message is dropped, so error holds only the merge's.
  int merge() {
    std::string ignored;
    if (linker.cProcessor == 0 && !linker.checkProcessor(ignored))
      return -1;
    return linker.mergeSections(error);
  }
  Linker linker;
  std::string error;
};

// Three relocatable shared pieces of 3 bytes each sum to 9, and the shared flag is recorded as 1
// on the merged section.
TEST_F(MergeFixture, SumsRelocatablePiecesAndKeepsTheirAttributes) {
  for (const char *file : {"a.o", "b.o", "c.o"})
    add(file,
        CoffBuilder().section(".udata", kScnTypeUdata, kScnShared).zeros(3));
  ASSERT_EQ(merge(), 1) << error;
  EXPECT_EQ(linker.cScnSize[".udata"], 9u);
  EXPECT_EQ(linker.cScnType[".udata"], kScnTypeUdata);
  EXPECT_EQ(linker.cScnShare[".udata"], 1);
  EXPECT_EQ(linker.cScnAbs[".udata"], 0);
  // Uses count rather than operator[], so the check does not itself insert an entry.
  EXPECT_EQ(linker.cScnAbsStart.count(".udata"), 0u);
}

// Overlay pieces share space instead of adding up. Sizes 10 and 6 at 0x40 merge to 10, not 16, and
// the absolute start and size are both recorded.
TEST_F(MergeFixture, OverlayTakesTheLargestPieceAtOneAbsoluteStart) {
  add("a.o", CoffBuilder()
                 .section("ov", kScnTypeUdata, kScnOverlay)
                 .at(0x40)
                 .zeros(10));
  add("b.o", CoffBuilder()
                 .section("ov", kScnTypeUdata, kScnOverlay)
                 .at(0x40)
                 .zeros(6));
  ASSERT_EQ(merge(), 1) << error;
  EXPECT_EQ(linker.cScnSize["ov"], 10u);
  EXPECT_EQ(linker.cScnAbsStart["ov"], 0x40u);
  EXPECT_EQ(linker.cScnAbsSize["ov"], 10u);
  EXPECT_EQ(linker.cScnOverlay["ov"], 1);
}

// Each code piece is rounded up to whole 2-byte locations before summing: 3 becomes 4 and 1
// becomes 2, giving 6 rather than 4. The two one-byte idata pieces add to 2 with no rounding.
TEST_F(MergeFixture, RoundsOddCodePiecesToWholeLocations) {
  add("a.o", CoffBuilder().section(".code", kScnTypeCode).bytes({1, 2, 3}));
  add("b.o", CoffBuilder().section(".code", kScnTypeCode).bytes({4}));
  add("c.o", CoffBuilder().section(".data", kScnTypeIdata).bytes({5}));
  add("d.o", CoffBuilder().section(".data", kScnTypeIdata).bytes({6}));
  ASSERT_EQ(merge(), 1) << error;
  EXPECT_EQ(linker.cScnSize[".code"], 6u);
  // Data memory holds one byte per location.
  EXPECT_EQ(linker.cScnSize[".data"], 2u);
}

// Built without add(), so the byte-addressed kQuolm is kept. Two 3-byte pieces add to 6, where
// kTrellA's rounding would give 8.
TEST_F(MergeFixture, KeepsOddCodePiecesOnByteAddressedProgramMemory) {
  for (const char *file : {"a.o", "b.o"}) {
    CoffBuilder builder;
    builder.processor(kQuolm).section(".code", kScnTypeCode).bytes({1, 2, 3});
    addInput(linker, file, builder);
  }
  ASSERT_EQ(merge(), 1) << error;
  EXPECT_EQ(linker.cScnSize[".code"], 6u);
}

struct DisagreementCase {
  const char *label;
  int firstType;
  std::uint32_t firstFlags;
  int secondType;
  std::uint32_t secondFlags;
  // An absolute first piece always sits at 0x20, so 0x20 here means the same start and 0x30 a
  // different one.
  std::uint32_t secondAddress; // used when the second piece is absolute
  const char *text;
};

// Each case breaks agreement in one attribute. For overlays, a mismatch in the absolute flag has
// its own message. A non-overlay absolute section is refused whenever it comes from more than one
// file, even at one start or with only one absolute piece.
TEST_F(MergeFixture, RefusesPiecesThatDisagree) {
  // clang-format off
  const DisagreementCase cases[] = {
      {"overlay and not", kScnTypeUdata, kScnOverlay, kScnTypeUdata, 0, 0, "section overlay types for 's' do not match across input files."},
      {"absolute and relocatable overlay", kScnTypeUdata, kScnOverlay | kScnAbsolute, kScnTypeUdata, kScnOverlay, 0, "section absolute types for 's' do not match across input files."},
      {"absolute overlays at two starts", kScnTypeUdata, kScnOverlay | kScnAbsolute, kScnTypeUdata, kScnOverlay | kScnAbsolute, 0x30, "starting addresses for absolute overlay section 's' do not match across all input files."},
      {"two kinds", kScnTypeUdata, 0, kScnTypeIdata, 0, 0, "section types for 's' do not match across input files."},
      {"shared and not", kScnTypeUdata, kScnShared, kScnTypeUdata, 0, 0, "section share types for 's' do not match across input files."},
      {"access and not", kScnTypeUdata, 0, kScnTypeUdata, kScnAccess, 0, "section access types for 's' do not match across input files."},
      {"absolute twice", kScnTypeUdata, kScnAbsolute, kScnTypeUdata, kScnAbsolute, 0x20, "section 's' type is non-overlay and absolute but occurs in more than one input file."},
      {"absolute first piece only", kScnTypeUdata, kScnAbsolute, kScnTypeUdata, 0, 0, "section 's' type is non-overlay and absolute but occurs in more than one input file."},
      {"absolute second piece only", kScnTypeUdata, 0, kScnTypeUdata, kScnAbsolute, 0x20, "section 's' type is non-overlay and absolute but occurs in more than one input file."},
  };
  // clang-format on
  for (const DisagreementCase &c : cases) {
    SCOPED_TRACE(c.label);
    // A Linker per case instead of the fixture's, since each case needs its own two inputs.
    Linker linker;
    CoffBuilder first;
    first.processor(kTrellA).section("s", c.firstType, c.firstFlags);
    // Only an absolute piece gets a start address.
    if (c.firstFlags & kScnAbsolute)
      first.at(0x20);
    first.bytes({1});
    CoffBuilder second;
    second.processor(kTrellA).section("s", c.secondType, c.secondFlags);
    if (c.secondFlags & kScnAbsolute)
      second.at(c.secondAddress);
    second.bytes({2});
    addInput(linker, "a.o", first);
    addInput(linker, "b.o", second);
    std::string error;
    // mergeSections needs the processor chosen first.
    ASSERT_EQ(linker.checkProcessor(error), 1);
    EXPECT_EQ(linker.mergeSections(error), 0);
    EXPECT_EQ(error, c.text);
  }
}

TEST_F(MergeFixture, RefusesSectionsOfNoKnownKind) {
  // scnFlags(0) replaces the flags the section would carry, so it matches no known section kind.
  // The message cites both the section and the file.
  add("a.o", CoffBuilder().section("odd", kScnTypeUdata).scnFlags(0).zeros(2));
  EXPECT_EQ(merge(), 0);
  EXPECT_EQ(error, "unknown section type for 'odd' in file 'a.o'.");
}

TEST_F(MergeFixture, ManyNamesEndInNameOrderAndAFailureKeepsWhatCameBefore) {
  // Names met in no particular order end up in every record map; a section
  // of no known kind stops the merge with its size and type recorded and
  // nothing of the inputs after it.
  for (int i = 0; i < 300; ++i) {
    // 7919 mod 300 is 119, which shares no factor with 300, so i·7919 mod 300 visits every name
    // s0..s299 exactly once, out of order.
    const std::string name = "s" + std::to_string((i * 7919) % 300);
    CoffBuilder builder;
    // Input 200 carries the section of no known kind; every other input carries a 1-byte shared
    // piece.
    if (i == 200)
      builder.section(name, kScnTypeUdata).scnFlags(0).zeros(2);
    else
      builder.section(name, kScnTypeUdata, kScnShared).zeros(1);
    add("in" + std::to_string(i) + ".o", builder);
  }
  // 200·119 mod 300 is 100 and 201·119 mod 300 is 219, so the failing section is s100 and the
  // first unread one is s219.
  const std::string failing = "s" + std::to_string((200 * 7919) % 300);
  const std::string later = "s" + std::to_string((201 * 7919) % 300);
  EXPECT_EQ(merge(), 0);
  EXPECT_EQ(error, "unknown section type for '" + failing +
                       "' in file "
                       "'in200.o'.");
  // The 200 merged inputs plus the failing one give 201 entries in size and type, with the failing
  // section typed kScnTypeNone. Share and overlay are set only for the 200 that passed, and no
  // later input such as s219 appears.
  EXPECT_EQ(linker.cScnSize.size(), 201u);
  EXPECT_EQ(linker.cScnType.size(), 201u);
  EXPECT_EQ(linker.cScnType.at(failing), kScnTypeNone);
  EXPECT_EQ(linker.cScnShare.size(), 200u);
  EXPECT_EQ(linker.cScnShare.count(failing), 0u);
  EXPECT_EQ(linker.cScnShare.at("s0"), 1);
  EXPECT_EQ(linker.cScnOverlay.size(), 200u);
  EXPECT_EQ(linker.cScnSize.count(later), 0u);
}

// Three reserved names are covered. .cinit is always refused, and .stack only once setStack has
// declared a stack. A name ending in _i is refused only when an idata section named by the part
// before it exists, here vars from a.o.
TEST_F(MergeFixture, RefusesSectionNamesTheLinkerMakes) {
  struct ReservedCase {
    const char *label;
    const char *name;
    int type;
    bool stackDeclared;
    bool refused;
  };
  const ReservedCase cases[] = {
      {"initialisation table", ".cinit", kScnTypeRomdata, false, true},
      {"stack when declared", ".stack", kScnTypeUdata, true, true},
      {"stack without a STACK", ".stack", kScnTypeUdata, false, false},
      {"image of an idata section", "vars_i", kScnTypeCode, false, true},
      {"_i name without its idata", "other_i", kScnTypeCode, false, false},
  };
  for (const ReservedCase &c : cases) {
    SCOPED_TRACE(c.label);
    Linker linker;
    if (c.stackDeclared) {
      std::string ignored;
      // A default StackDesc is enough to count as a declared stack.
      ASSERT_EQ(linker.setStack(StackDesc(), ignored), 1);
    }
    CoffBuilder first;
    first.processor(kTrellA).section("vars", kScnTypeIdata).bytes({1});
    CoffBuilder second;
    second.processor(kTrellA).section(c.name, c.type).zeros(2);
    addInput(linker, "a.o", first);
    // A path with a directory, quoted as given in the refusal message.
    addInput(linker, "dir/b.o", second);
    std::string error;
    ASSERT_EQ(linker.checkProcessor(error), 1);
    EXPECT_EQ(linker.mergeSections(error), c.refused ? 0 : 1);
    EXPECT_EQ(error, c.refused ? std::string("Section '") + c.name +
                                     "' in 'dir/b.o' has a name reserved for "
                                     "the linker."
                               : "");
  }
}

// ---- SECTION memories ----

TEST(CheckSectionAttributes, RefusesMemoriesOfTheWrongKind) {
  // rom and ram are the memory names a SECTION descriptor gives, "" for none.
  struct AttributeCase {
    int type;
    const char *rom;
    const char *ram;
    const char *text; // "" when accepted
  };
  // clang-format off
  const AttributeCase cases[] = {
      {kScnTypeCode, "page", "", ""},
      {kScnTypeCode, "", "bank", "section 's' contains code and can not have a 'RAM' memory attribute specified in the linker command file."},
      {kScnTypeIdata, "", "bank", ""},
      {kScnTypeIdata, "page", "", "section 's' contains initialized data and can not have a 'ROM' memory attribute specified in the linker command file."},
      {kScnTypeUdata, "", "bank", ""},
      {kScnTypeUdata, "page", "bank", "section 's' contains uninitialized data and can not have a 'ROM' memory attribute specified in the linker command file."},
      {kScnTypeRomdata, "page", "", ""},
      {kScnTypeRomdata, "", "bank", "section 's' contains initialized rom data and can not have a 'RAM' memory attribute specified in the linker command file."},
  };
  // clang-format on
  for (const AttributeCase &c : cases) {
    // The trace text joins the type number and both memory names, which tells every case apart.
    SCOPED_TRACE(std::to_string(c.type) + c.rom + c.ram);
    Linker linker;
    // Sets the merged type directly, so only checkSectionAttributes runs, with no inputs loaded.
    linker.cScnType["s"] = static_cast<std::uint8_t>(c.type);
    // A descriptor for a section with no recorded type and both memories. The accepted cases still
    // pass, so descriptors naming no merged section are skipped.
    linker.cSectionDesc.push_back(SectionDesc("absent", "page", "bank"));
    linker.cSectionDesc.push_back(SectionDesc("s", c.rom, c.ram));
    std::string error;
    // The rule: code and romdata sections may take only ROM memory, idata and udata only RAM. A
    // wrong-kind memory fails even beside a right one, as the udata case with both shows.
    EXPECT_EQ(linker.checkSectionAttributes(error), *c.text ? 0 : 1);
    EXPECT_EQ(error, c.text);
  }
}

} // namespace
