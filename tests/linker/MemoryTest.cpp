/*
 * Checks Memory, which tracks the free ranges of one address range as sections are placed, loaded,
 * filled and printed. Tests build a Memory through makeMemory or memoryWithHoles. They place
 * sections either at a fixed start with allocateAt or by best fit with an alignment through
 * allocate. They then compare the free list, read through freeSpans in the order Memory keeps it.
 * Loads name a section already placed and are keyed by input position, and loading one position
 * twice aborts. Sizes passed in are bytes, while starts and free spans count locations; the two
 * differ once the width is 14 bits.
 */
#include "memtarg/Memory.h"
#include "MapText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// One free range as a start location and a size in locations; == and << let EXPECT_EQ compare
// whole vectors of them and print them on failure.
struct Span {
  std::uint32_t start;
  std::uint32_t size;
  bool operator==(const Span &o) const {
    return start == o.start && size == o.size;
  }
};

// Prints in decimal as [start+size], so a failure message shows 0x30 as 48.
std::ostream &operator<<(std::ostream &out, const Span &s) {
  return out << "[" << s.start << "+" << s.size << "]";
}

// Keeps the order unallocated() yields rather than sorting, so tests pin down the free list's own
// order, which is not always address order.
std::vector<Span> freeSpans(const Memory &memory) {
  std::vector<Span> spans;
  for (const Range &range : memory.unallocated())
    spans.push_back({range.getStart(), range.sizeInLocs()});
  return spans;
}

// A memory of 8-bit locations (or 2-byte words with widthBits 14).
Memory makeMemory(std::uint32_t start, std::uint32_t end,
                  std::uint16_t widthBits = 8,
                  std::uint8_t type = kDataMemory) {
  // The zero arguments and empty fill text give a memory whose fillUnused makes no calls, as
  // FillVisitsFreeRangesInFreeListOrder checks.
  Memory memory("m", start, end, type, 0, 0, "");
  // With 14 bits a location holds two bytes, so locations 0..0x7FF span 0x1000 bytes.
  memory.setWidthBits(widthBits);
  return memory;
}

// Cuts a memory 0..0xFF into free ranges [0x00+0x10] [0x30+0x20] [0x70+0x90]
// by placing absolute sections around them.
Memory memoryWithHoles() {
  Memory memory = makeMemory(0, 0xFF);
  memory.allocateAt("a", 0x10, 0x20, 0);
  memory.allocateAt("b", 0x50, 0x20, 0);
  return memory;
}

TEST(MemoryTest, SplitsAFreeRangeAroundAnAbsoluteSection) {
  Memory memory = makeMemory(0, 0xFF);
  memory.allocateAt("a", 0x10, 0x20, 0);
  // "a" ends at 0x10 + 0x20 = 0x30, and 0x100 - 0x30 = 0xD0 locations remain free from there.
  EXPECT_EQ(freeSpans(memory), (std::vector<Span>{{0x00, 0x10}, {0x30, 0xD0}}));
  EXPECT_EQ(memory.getSectionStart("a"), 0x10u);
  EXPECT_EQ(memory.getSectionSize("a"), 0x20u);

  // A section that exactly fills a free range leaves nothing behind.
  memory.allocateAt("b", 0x00, 0x10, 0);
  EXPECT_EQ(freeSpans(memory), (std::vector<Span>{{0x30, 0xD0}}));
}

TEST(MemoryTest, KeepsSortedRangesThenAppendsNewPieces) {
  Memory memory = memoryWithHoles();
  // After the second placement: the sorted list without the range taken,
  // then the piece before and the piece after.
  EXPECT_EQ(freeSpans(memory),
            (std::vector<Span>{{0x00, 0x10}, {0x30, 0x20}, {0x70, 0x90}}));
}

TEST(MemoryTest, BestFitTakesTheSmallestFreeRangeThatFits) {
  Memory memory = memoryWithHoles();
  // A size of 0x18 rules out [0x00+0x10]; of [0x30+0x20] and [0x70+0x90] the smaller wins, so "c"
  // starts at 0x30.
  memory.allocate("c", 0x18, 0, 1);
  EXPECT_EQ(memory.getSectionStart("c"), 0x30u);
  // "c" ends at 0x48, leaving [0x48+0x08], which is appended after the untouched ranges rather
  // than kept in its old slot; no piece comes before it, since "c" starts at the range's start.
  EXPECT_EQ(freeSpans(memory),
            (std::vector<Span>{{0x00, 0x10}, {0x70, 0x90}, {0x48, 0x08}}));
  EXPECT_EQ(memory.largestHole(), 0x90u);
}

TEST(MemoryTest, BestFitPrefersTheEarlierOfTwoEqualRanges) {
  Memory memory = makeMemory(0, 0x3F);
  memory.allocateAt("gap", 0x10, 0x10, 0);
  // Free: [0x00+0x10] and [0x20+0x20]; then [0x20..0x2F] taken leaves two
  // free ranges of 0x10: [0x00] first, [0x30] second.
  memory.allocateAt("mid", 0x20, 0x10, 0);
  // Both free ranges hold exactly 0x10, so the tie goes to [0x00], the earlier one in the free
  // list.
  memory.allocate("c", 0x10, 0, 1);
  EXPECT_EQ(memory.getSectionStart("c"), 0x00u);
}

TEST(MemoryTest, AlignsStartsAndCountsTheGap) {
  Memory memory = makeMemory(0, 0xFF);
  memory.allocateAt("odd", 0x00, 0x11, 0); // free now starts at 0x11
  // Alignment 2 moves the start from 0x11 to 0x12, and the skipped location 0x11 counts against
  // the free range's size.
  memory.allocate("c", 0x04, 0, 2);
  EXPECT_EQ(memory.getSectionStart("c"), 0x12u);

  // With one location at 0x21 and alignment 2, the start moves to 0x22. The one-location gap plus
  // a one-byte section then needs two locations and fails, while a zero-length section needs just
  // the gap and fits.
  Memory tiny = makeMemory(0x21, 0x21);
  EXPECT_FALSE(tiny.canFit(1, 2));
  EXPECT_TRUE(tiny.canFit(1, 1));
  EXPECT_TRUE(tiny.canFit(0, 2));
}

TEST(MemoryTest, FixedFitsNeverWrapAtTheTopOfTheAddressSpace) {
  Memory memory = makeMemory(0xFFFFFF00u, 0xFFFFFFFEu);
  // The memory ends at 0xFFFFFFFE: 0x0F locations from 0xFFFFFFF0 end exactly there, and 0x10
  // would reach 0xFFFFFFFF. 0x20 would pass 2^32 and wrap to 0x10 in 32-bit arithmetic, yet it
  // must still be refused.
  EXPECT_TRUE(memory.canFitAt(0xFFFFFFF0u, 0x0F));
  EXPECT_FALSE(memory.canFitAt(0xFFFFFFF0u, 0x10));
  EXPECT_FALSE(memory.canFitAt(0xFFFFFFF0u, 0x20));
  // A start above the memory's end, or below its start, fails whatever the size.
  EXPECT_FALSE(memory.canFitAt(0xFFFFFFFFu, 0x02));
  EXPECT_FALSE(memory.canFitAt(0xFFFFFE00u, 0x02));
}

TEST(MemoryTest, CountsWholeLocationsOfTwoBytePrograms) {
  Memory memory = makeMemory(0, 0x7FF, 14, kProgramMemory);
  // 0x800 two-byte locations give 0x1000 bytes, so 0x1000 bytes fit, while 0x1001 would need 0x801
  // locations.
  EXPECT_EQ(memory.largestHole(), 0x1000u);
  EXPECT_TRUE(memory.canFit(0x1000, 1));
  EXPECT_FALSE(memory.canFit(0x1001, 1));
  memory.allocate("code", 5, 0, 1); // 5 bytes need 3 words
  // The size reads back as the bytes of whole locations, 3 × 2 = 6, and the free range starts at
  // location 3 with 0x800 - 3 = 0x7FD left.
  EXPECT_EQ(memory.getSectionSize("code"), 6u);
  EXPECT_EQ(freeSpans(memory), (std::vector<Span>{{3, 0x7FD}}));
}

TEST(MemoryTest, ZeroLengthSectionKeepsEveryFreeLocation) {
  Memory memory = makeMemory(0x20, 0x7F);
  // A zero-length section still gets a start, the lowest free location 0x20, yet removes nothing
  // from the free list, and a zero-size load at it is accepted.
  memory.allocate("empty", 0, 0, 1);
  EXPECT_TRUE(memory.isAllocated("empty"));
  EXPECT_EQ(memory.getSectionStart("empty"), 0x20u);
  EXPECT_EQ(memory.getSectionSize("empty"), 0u);
  EXPECT_EQ(freeSpans(memory), (std::vector<Span>{{0x20, 0x60}}));
  memory.load(0, "empty", 0);
  EXPECT_EQ(memory.getLoadStart(0, "empty"), 0x20u);
}

TEST(MemoryTest, LoadsPiecesOneAfterAnotherByInputPosition) {
  Memory memory = makeMemory(0, 0x7FF, 14, kProgramMemory);
  memory.allocateAt("code", 0x100, 10, 0);
  // Two inputs of one name are two positions: both load.
  memory.load(3, "code", 4);
  EXPECT_EQ(memory.loadComplete(), 0);
  memory.load(3 + 4, "code", 6);
  // The second piece follows the first: 4 bytes are two 2-byte locations, so it starts at 0x100 +
  // 2 = 0x102, and with 4 + 6 = 10 bytes the section is complete.
  EXPECT_EQ(memory.getLoadStart(3, "code"), 0x100u);
  EXPECT_EQ(memory.getLoadSize(3, "code"), 4u);
  EXPECT_EQ(memory.getLoadStart(7, "code"), 0x102u);
  EXPECT_TRUE(memory.isLoaded(7, "code"));
  // Position 4 lies between the two loaded positions but was never loaded itself, because loads
  // are matched by exact position.
  EXPECT_FALSE(memory.isLoaded(4, "code"));
  EXPECT_EQ(memory.loadComplete(), 1);
  // One search gives a piece's start and size, and tells a missing one.
  const Range &range = memory.sectionRange("code");
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  EXPECT_TRUE(range.findLoad(7, start, size));
  EXPECT_EQ(start, 0x102u);
  EXPECT_EQ(size, 6u);
  // 0, 4 and 8 fall before, between and after the loaded positions 3 and 7, so each must report
  // not found.
  for (const InputIndex missing : {InputIndex{0}, InputIndex{4}, InputIndex{8}})
    EXPECT_FALSE(range.findLoad(missing, start, size)) << missing;
}

TEST(MemoryTest, OverlayPiecesAllStartAtTheSectionStart) {
  Memory memory = makeMemory(0, 0xFF);
  // The third argument 1 makes "ov" an overlay: each load starts at the section start, and the
  // running position stays there too.
  memory.allocate("ov", 0x10, 1, 1);
  memory.load(0, "ov", 0x10);
  memory.load(1, "ov", 0x08);
  EXPECT_EQ(memory.getLoadStart(0, "ov"), memory.getSectionStart("ov"));
  EXPECT_EQ(memory.getLoadStart(1, "ov"), memory.getSectionStart("ov"));
  EXPECT_EQ(memory.sectionRange("ov").getPc(), memory.getSectionStart("ov"));
}

TEST(MemoryTest, AbsoluteLoadRecordsEachPieceOwnSize) {
  Memory memory = makeMemory(0, 0xFF);
  memory.allocateAt("abs", 0x40, 0x10, 0);
  memory.loadAbsolute(2, "abs", 0x40, 0x10);
  EXPECT_EQ(memory.getLoadStart(2, "abs"), 0x40u);
  EXPECT_EQ(memory.getLoadSize(2, "abs"), 0x10u);
  EXPECT_EQ(memory.loadComplete(), 1);

  // Overlay pieces of different sizes: a copy of the range's size would
  // read past the shorter piece.
  memory.allocateAt("ov", 0x80, 0x10, 1);
  memory.loadAbsolute(0, "ov", 0x80, 0x10);
  memory.loadAbsolute(1, "ov", 0x80, 0x04);
  EXPECT_EQ(memory.getLoadStart(1, "ov"), 0x80u);
  // Each piece keeps the size it was loaded with, not the section's 0x10.
  EXPECT_EQ(memory.getLoadSize(0, "ov"), 0x10u);
  EXPECT_EQ(memory.getLoadSize(1, "ov"), 0x04u);
}

TEST(MemoryTest, PlacesManySectionsAmongManyHolesQuickly) {
  // Guards against walking and sorting the whole free list per placement.
  const std::uint32_t count = 20000;
  Memory memory = makeMemory(0, 4 * count - 1);
  // Each block of four locations gets one absolute section of 1, 2 or 3 locations in turn, leaving
  // holes of 3, 2 and 1.
  for (std::uint32_t i = 0; i < count; ++i)
    memory.allocateAt("abs" + std::to_string(i), 4 * i, 1 + i % 3, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = "rel" + std::to_string(i);
    // Each relative section matches one kind of hole, so best fit fills a hole exactly. Lengths 3,
    // 2 and 1 start at 1, 2 and 3 modulo 4, and at the end no free location is left.
    const std::uint32_t length = 3 - i % 3;
    ASSERT_EQ(memory.canFit(length, 1), 1) << i;
    memory.allocate(name, length, 0, 1);
    const std::uint32_t start = memory.getSectionStart(name);
    ASSERT_EQ(start % 4, i % 3 == 0 ? 1u : 3 - length + 1) << i;
  }
  EXPECT_EQ(memory.largestHole(), 0u);
}

TEST(MemoryTest, FillVisitsFreeRangesInFreeListOrder) {
  Memory memory("page", 0, 0xFF, kProgramMemory, 0, 1, "0x3FFF");
  memory.setWidthBits(14);
  memory.allocateAt("a", 0x10, 0x40, 0);
  std::vector<Span> seen;
  memory.fillUnused([&](const Memory &, std::uint32_t first, std::uint32_t last,
                        const std::string &fill) {
    // The fill text given to the constructor reaches the callback as it stands.
    EXPECT_EQ(fill, "0x3FFF");
    // The callback gets first and last inclusive. 0x40 bytes of two-byte locations take 0x20
    // locations from 0x10, leaving 0x00..0x0F and 0x30..0xFF.
    seen.push_back({first, last - first + 1});
  });
  EXPECT_EQ(seen, (std::vector<Span>{{0x00, 0x10}, {0x30, 0xD0}}));

  Memory plain = makeMemory(0, 0xFF);
  int calls = 0;
  // A memory built with zero arguments and no fill text makes no calls, even though all of it is
  // free.
  plain.fillUnused([&](const Memory &, std::uint32_t, std::uint32_t,
                       const std::string &) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(MemoryTest, PrintsTheAllocationTableInAddressOrder) {
  Memory memory("gpr0", 0x20, 0x1007F, kDataMemory, 0, 0, "");
  memory.setWidthBits(8);
  memory.allocateAt("zeta", 0x30, 0x10, 0);
  // Names and addresses are in opposite orders, so the expected rows show that the table follows
  // addresses.
  memory.allocateAt("alpha", 0x10040, 5, 0);
  std::ostringstream out;
  // Argument 1 brings the header, and the first row carries the memory's name and bounds. Later
  // sections sit on rows padded with 48 blanks, and a blank line closes the table.
  memory.printAllocation(out, 1);
  EXPECT_EQ(
      out.str(),
      kMemoryHead +
          "      gpr0     0x0020     0x007f                 zeta     0x0030"
          "     0x0010\n" +
          std::string(48, ' ') + "alpha     0x0040     0x0005\n\n");

  Memory empty("bank1", 0xA0, 0xEF, kDataMemory, 0, 0, "");
  std::ostringstream line;
  empty.printAllocation(line, 0);
  // Three empty columns: 20, 10 and 10 blanks, each after a separator.
  EXPECT_EQ(line.str(),
            "     bank1     0x00a0     0x00ef" + std::string(43, ' ') + "\n\n");
}

TEST(MemoryTest, OverlapsIncludeBothEnds) {
  const Memory low("a", 0, 0x7FF, kProgramMemory, 0, 0, "");
  // Ranges are inclusive: b starting at 0x7FF shares one location with a, while b at 0x800 shares
  // none; a range inside the other overlaps too.
  EXPECT_FALSE(
      low.overlaps(Memory("b", 0x800, 0xFFF, kProgramMemory, 0, 0, "")));
  EXPECT_TRUE(
      low.overlaps(Memory("b", 0x7FF, 0xFFF, kProgramMemory, 0, 0, "")));
  EXPECT_TRUE(
      low.overlaps(Memory("b", 0x100, 0x101, kProgramMemory, 0, 0, "")));
}

TEST(MemoryDeathTest, RefusesToLoadAnInputTwice) {
  Memory memory = makeMemory(0, 0xFF);
  memory.allocate("s", 4, 0, 1);
  memory.load(1, "s", 2);
  // Loading position 1 of "s" again must abort with a message that contains "memtarg".
  EXPECT_DEATH(memory.load(1, "s", 2), "memtarg");
}

} // namespace
