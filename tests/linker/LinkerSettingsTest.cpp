/*
 * Drives the Linker's settings methods directly, one call per command-file directive, and checks
 * which calls are accepted (return 1) and which are refused (return 0 with a message left in the
 * error string). Memories are checked against memories declared before them, sections against
 * declared memories and against each other, and the stack, heap, output, map and object file
 * settings against repeats. Each test builds its own Linker. Within a test the calls run in order,
 * because each check sees only what earlier calls stored.
 */
#include "linker/Linker.h"

#include <gtest/gtest.h>

namespace {

// Program-memory range with both ends inclusive. The zero protection flag, zero fill flag and
// empty fill text keep those attributes out of the settings checks.
Memory rom(const std::string &name, std::uint32_t start, std::uint32_t end) {
  return Memory(name, start, end, kProgramMemory, 0, 0, "");
}

// Same as rom, but in data memory, which is the kind every bank list holds in these tests.
Memory ram(const std::string &name, std::uint32_t start, std::uint32_t end) {
  return Memory(name, start, end, kDataMemory, 0, 0, "");
}

// One value for each Linker add method that declare dispatches to.
enum class Kind { Code, Data, Share, Access };

struct Declaration {
  Kind kind;
  Memory memory;
};

// Sends a declaration to its add method and passes on that method's 1/0 result. The trailing
// return is reached only by a value outside the enum.
int declare(Linker &linker, const Declaration &d, std::string &error) {
  switch (d.kind) {
  case Kind::Code:
    return linker.addCodePage(d.memory, error);
  case Kind::Data:
    return linker.addDataBank(d.memory, error);
  case Kind::Share:
    return linker.addShareBank(d.memory, error);
  case Kind::Access:
    return linker.addAccessBank(d.memory, error);
  }
  return 0;
}

// One table row. Every declaration except the last must be accepted, and the last one is checked
// against error.
struct MemoryCase {
  const char *what;
  std::vector<Declaration> declarations;
  std::string error; // of the last declaration; empty: all accepted
};

// The last declaration in each row is judged against all the earlier ones, across lists. Overlap
// counts only within one memory kind, so a code page and a data bank on the same range both pass.
// Names must be unique across code pages, data banks and share banks. Share banks may repeat a
// name only with equal lengths and no overlap. Ends are inclusive: an access bank starting at 0x7F
// overlaps a data bank ending there. When several memories overlap, the message names data bank b,
// not the earlier access bank a.
TEST(LinkerSettingsTest, ChecksMemoriesAgainstThoseDeclaredBefore) {
  // clang-format off
  const std::vector<MemoryCase> cases = {
      {"adjacent code pages", {{Kind::Code, rom("p0", 0, 0x7FF)}, {Kind::Code, rom("p1", 0x800, 0xFFF)}}, ""},
      {"code pages sharing one address", {{Kind::Code, rom("p0", 0, 0x800)}, {Kind::Code, rom("p1", 0x800, 0xFFF)}}, "memory 'p1' overlaps memory 'p0' "},
      {"a code page and a bank on one range", {{Kind::Code, rom("p0", 0, 0x7F)}, {Kind::Data, ram("b0", 0, 0x7F)}}, ""},
      {"a code page and a bank of one name", {{Kind::Code, rom("x", 0, 0x7F)}, {Kind::Data, ram("x", 0x100, 0x17F)}}, "duplicate definition of memory 'x' "},
      {"a data bank named like a share bank", {{Kind::Share, ram("s", 0x70, 0x7F)}, {Kind::Data, ram("s", 0x20, 0x6F)}}, "duplicate definition of memory 's' "},
      {"a share bank named like a data bank", {{Kind::Data, ram("s", 0x20, 0x6F)}, {Kind::Share, ram("s", 0x70, 0x7F)}}, "duplicate definition of memory 's' "},
      {"share banks of one name and length", {{Kind::Share, ram("s", 0x70, 0x7F)}, {Kind::Share, ram("s", 0xF0, 0xFF)}}, ""},
      {"share banks of one name and two lengths", {{Kind::Share, ram("s", 0x70, 0x7F)}, {Kind::Share, ram("s", 0xF0, 0xF7)}}, "inconsistent length definitions of SHAREBANK 's' "},
      {"share banks of one name overlapping", {{Kind::Share, ram("s", 0x70, 0x7F)}, {Kind::Share, ram("s", 0x78, 0x87)}}, "memory 's' overlaps memory 's' "},
      {"an access bank over a data bank", {{Kind::Data, ram("b0", 0x20, 0x7F)}, {Kind::Access, ram("a", 0x7F, 0x80)}}, "memory 'a' overlaps memory 'b0' "},
      {"the first of several overlapped banks is named", {{Kind::Access, ram("a", 0x00, 0x1F)}, {Kind::Data, ram("b", 0x20, 0x3F)}, {Kind::Share, ram("c", 0x00, 0x3F)}}, "memory 'c' overlaps memory 'b' "},
  };
  // clang-format on
  for (const MemoryCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Linker for each row, so no row's memories carry over into the next.
    Linker linker;
    std::string error;
    // All declarations but the last must be accepted, because the row tests only the last one.
    for (std::size_t i = 0; i + 1 < c.declarations.size(); ++i)
      ASSERT_EQ(declare(linker, c.declarations[i], error), 1) << error;
    const int accepted = declare(linker, c.declarations.back(), error);
    // Accepted exactly when the row expects no message.
    EXPECT_EQ(accepted, c.error.empty() ? 1 : 0);
    // The whole text is compared, including the trailing space.
    EXPECT_EQ(error, c.error);
  }
}

// A refused code page is not stored. p1 starts at 0x7FF, which p0 already covers. Afterwards the
// list still has one page, and the program size still counts only 0 to 0x7FF, that is 0x800
// addresses.
TEST(LinkerSettingsTest, RefusedMemoriesLeaveTheListsUnchanged) {
  Linker linker;
  std::string error;
  ASSERT_EQ(linker.addCodePage(rom("p0", 0, 0x7FF), error), 1);
  EXPECT_EQ(linker.addCodePage(rom("p1", 0x7FF, 0xFFF), error), 0);
  EXPECT_EQ(linker.cCodePage.size(), 1u);
  EXPECT_EQ(linker.programMemorySize(), 0x800u);
}

// A SECTION directive names a code page, a RAM memory, or both; either name may be empty. Names
// are looked up only among memories declared so far. The directive on 86 shows that an access bank
// is accepted as the RAM memory.
TEST(LinkerSettingsTest, SectionsMayNameOnlyMemoriesDeclaredBefore) {
  Linker linker;
  std::string error;
  ASSERT_EQ(linker.addCodePage(rom("page", 0, 0x7FF), error), 1);
  ASSERT_EQ(linker.addAccessBank(ram("acc", 0, 0x5F), error), 1);

  EXPECT_EQ(linker.addSection(SectionDesc("a", "page", "acc"), error), 1);
  // Refused for its name alone, even though its memories differ from the first 'a'.
  EXPECT_EQ(linker.addSection(SectionDesc("a", "", "acc"), error), 0);
  EXPECT_EQ(error, "duplicate definitions of SECTION 'a' ");
  EXPECT_EQ(linker.addSection(SectionDesc("b", "later", ""), error), 0);
  EXPECT_EQ(error, "undefined CODEPAGE 'later' for SECTION 'b' ");
  // 'page' exists, but only as a code page, so it is not found as a RAM memory.
  EXPECT_EQ(linker.addSection(SectionDesc("c", "", "page"), error), 0);
  EXPECT_EQ(error, "undefined DATABANK/SHAREBANK 'page' for SECTION 'c' ");
  // Only the first directive was kept.
  EXPECT_EQ(linker.cSectionDesc.size(), 1u);
}

// Adds 50000 distinct names, then repeats the oldest one. The duplicate must still be found after
// that many entries, and it must not be stored.
TEST(LinkerSettingsTest, ChecksManySectionDirectivesQuickly) {
  // Guards against comparing each new SECTION with every earlier one.
  Linker linker;
  std::string error;
  ASSERT_EQ(linker.addCodePage(rom("page", 0, 0x7FF), error), 1);
  const int count = 50000;
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(linker.addSection(
                  SectionDesc("s" + std::to_string(i), "page", ""), error),
              1)
        << i;
  EXPECT_EQ(linker.addSection(SectionDesc("s0", "page", ""), error), 0);
  EXPECT_EQ(error, "duplicate definitions of SECTION 's0' ");
  EXPECT_EQ(linker.cSectionDesc.size(), static_cast<std::size_t>(count));
}

// The stack and the minimum heap size may each be set once. A stack that names an unknown bank is
// refused and does not use up the single setting, so the next stack is accepted. An empty bank
// name passes the lookup.
TEST(LinkerSettingsTest, AcceptsOneStackAndOneHeap) {
  Linker linker;
  std::string error;
  EXPECT_EQ(linker.setStack(StackDesc(0x20, "nowhere"), error), 0);
  EXPECT_EQ(error, "undefined DATABANK/SHAREBANK 'nowhere' for STACK. ");
  EXPECT_EQ(linker.setStack(StackDesc(0x20, ""), error), 1);
  EXPECT_EQ(linker.setStack(StackDesc(0x20, ""), error), 0);
  EXPECT_EQ(error, "multiple STACK definitions ");
  EXPECT_EQ(linker.cStackDesc.getSize(), 0x20u);

  // Before any call the minimum heap size is 32, but it still counts as unset. So 64 is accepted,
  // 16 is refused, and both values appear in the message.
  EXPECT_EQ(linker.cMinHeapSize, 32u);
  EXPECT_EQ(linker.setMinHeapSize(64, error), 1);
  EXPECT_EQ(linker.setMinHeapSize(16, error), 0);
  EXPECT_EQ(error, "multiple min heap sizes declared: '64', '16'");
}

// Output and map files are refused when set a second time, even with the same name. addObjectFile
// compares the names exactly as given, so 'a.o', './a.o' and 'A.o' are all accepted and only the
// exact repeat is refused. The list keeps the order in which names were accepted.
TEST(LinkerSettingsTest, RefusesRepeatedFileSettings) {
  Linker linker;
  std::string error;
  EXPECT_EQ(linker.setOutputFile("x.cof", error), 1);
  EXPECT_EQ(linker.setOutputFile("x.cof", error), 0);
  EXPECT_EQ(error, "multiple output files declared: 'x.cof', 'x.cof'");
  EXPECT_EQ(linker.setMapFile("x.map", error), 1);
  EXPECT_EQ(linker.setMapFile("y.map", error), 0);
  EXPECT_EQ(error, "multiple map files declared: 'x.map', 'y.map'");

  EXPECT_EQ(linker.addObjectFile("a.o", error), 1);
  EXPECT_EQ(linker.addObjectFile("./a.o", error), 1);
  EXPECT_EQ(linker.addObjectFile("A.o", error), 1);
  EXPECT_EQ(linker.addObjectFile("a.o", error), 0);
  EXPECT_EQ(error, "mutliple inclusion of object file 'a.o' ");
  EXPECT_EQ(linker.addLibraryFile("m.lib", error), 1);
  EXPECT_EQ(linker.addLibraryFile("m.lib", error), 0);
  EXPECT_EQ(error, "mutliple inclusion of library file 'm.lib' ");
  EXPECT_EQ(linker.cObjectFile,
            (std::list<std::string>{"a.o", "./a.o", "A.o"}));
}

// link refuses a map file that is the output file under another spelling. With no output set,
// 'a.out' matches the default output name. './x.cof' and 'd/../d/x.cof' match because they resolve
// to the same path, unlike the plain text comparison addObjectFile makes.
TEST(LinkerSettingsTest, RefusesAMapFileThatIsTheOutputFile) {
  struct Case {
    const char *output;
    const char *map;
  };
  for (const Case &c : {Case{"", "a.out"}, Case{"x.cof", "./x.cof"},
                        Case{"d/x.cof", "d/../d/x.cof"}}) {
    SCOPED_TRACE(c.map);
    Linker linker;
    std::string error;
    // An empty output text means the output stays unset.
    if (*c.output)
      linker.setOutputFile(c.output, error);
    linker.setMapFile(c.map, error);
    // No object files are given, yet link reports this message rather than the empty-input one, so
    // the file-name check runs first.
    EXPECT_EQ(linker.link(error), 0);
    EXPECT_EQ(error, std::string("Map file and output file must differ: '") +
                         c.map + "'.");
  }
}

} // namespace
