/*
 * Manages one memory's address space: free space lives in cFree as Ranges keyed by a rising
 * sequence number, mirrored by two index sets ordered by (size, seq) and (start, seq) that must
 * change together. allocate takes the smallest free range that fits and allocateAt takes the one
 * holding a fixed address; takeRange pulls that range out of all three containers, splits it and
 * re-enters the leftover pieces, reusing the extracted nodes. Allocated ranges are kept by section
 * name in cAllocated, where inputs then record their loads. A section must be allocated before it
 * is loaded and loaded before its load start or size is read; fill, map and debug output read the
 * same containers.
 */
#include "Memory.h"

#include "Assert.h"
#include "TextUtil.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Module tag passed to every ORV_ASSERT in this file.
const char *const kModule = "memtarg";

// One row of the allocation table, appended to out: each field right-
// aligned in its width as printf's "%*s" does (never cut), one space
// between fields. A table of thousands of sections is made as one text,
// each row put in place at once rather than field by field.
void appendRow(std::string &out, std::string_view memory,
               std::string_view start, std::string_view end,
               std::string_view section, std::string_view address,
               std::string_view size) {
  const std::string_view fields[] = {memory,  start,   end,
                                     section, address, size};
  constexpr std::size_t kWidths[] = {10, 10, 10, 20, 10, 10};
  std::size_t length = 0;
  // Each field takes its width, widened to its text when longer, plus one separator. At the
  // default widths a row is 10·5+20+6 = 76 bytes.
  for (std::size_t field = 0; field < 6; ++field)
    length += std::max(kWidths[field], fields[field].size()) + 1;
  const std::size_t at = out.size();
  out.append(length, ' ');
  char *to = &out[at];
  for (std::size_t field = 0; field < 6; ++field) {
    const std::string_view text = fields[field];
    const std::size_t width = std::max(kWidths[field], text.size());
    // The text is right-aligned: "Start" (5 bytes) in a width of 10 lands at offset 5.
    std::memcpy(to + (width - text.size()), text.data(), text.size());
    to += width + 1;
  }
  // The last separator becomes the newline, so rows carry no trailing space.
  to[-1] = '\n';
}

} // namespace

// The whole memory starts as one free range and the end is inclusive: start 0x20 with end 0x7F
// gives 96 locations.
Memory::Memory(const std::string &name, std::uint32_t startLoc,
               std::uint32_t endLoc, std::uint8_t type, int isProtected,
               int hasFill, const std::string &fill)
    : cName(name), cType(type), cProtected(isProtected), cHasFill(hasFill),
      cFill(fill), cStart(startLoc), cEnd(endLoc) {
  addFree(Range(startLoc, endLoc - startLoc + 1, type, 0));
}

// Bounds are inclusive, so [0,10] and [10,20] overlap because both contain 10.
int Memory::overlaps(const Memory &other) const {
  return std::max(cStart, other.cStart) <= std::min(cEnd, other.cEnd) ? 1 : 0;
}

void Memory::setWidthBits(std::uint16_t bits) {
  cWidthBits = bits;
  for (auto &entry : cFree)
    entry.second.setWidthBits(bits);
}

// Null when no section of that name was entered here.
const Range *Memory::findAllocated(const std::string &secName) const {
  const auto found = cAllocated.find(secName);
  return found == cAllocated.end() ? nullptr : &found->second;
}

Range *Memory::findAllocated(const std::string &secName) {
  // The usual idiom: the range is this memory's own, found the const way.
  return const_cast<Range *>(std::as_const(*this).findAllocated(secName));
}

int Memory::isAllocated(const std::string &secName) const {
  const Range *range = findAllocated(secName);
  return range != nullptr && range->isAllocated() ? 1 : 0;
}

int Memory::isLoaded(InputIndex input, const std::string &secName) const {
  const Range *range = findAllocated(secName);
  return range != nullptr && range->isLoaded(input) ? 1 : 0;
}

void Memory::addFree(const Range &range) {
  SpareNodes none;
  addFree(range, none);
}

// Each free range gets a fresh seq, which keys cFree, orders it by creation and breaks ties in
// both index sets. Extracted nodes in spare are refilled instead of allocating new ones.
void Memory::addFree(const Range &range, SpareNodes &spare) {
  const std::uint64_t seq = cNextSeq++;
  if (spare.free) {
    spare.free.key() = seq;
    spare.free.mapped() = range;
    cFree.insert(std::move(spare.free));
  } else {
    cFree.emplace(seq, range);
  }
  // A spare node is filled in rather than a new one made.
  auto enter = [](FreeSet &set, FreeSet::node_type &node,
                  FreeSet::value_type key) {
    if (node) {
      node.value() = key;
      set.insert(std::move(node));
    } else {
      set.insert(key);
    }
  };
  enter(cFreeBySize, spare.bySize, {range.sizeInLocs(), seq});
  // Zero-size ranges stay out of the start index. Otherwise a newer empty range at the same start
  // would win findAt's search and hide the real range there.
  if (range.sizeInLocs() != 0)
    enter(cFreeByStart, spare.byStart, {range.getStart(), seq});
}

// Walks the size index upward from the smallest range that is large enough; the first one whose
// alignment still leaves room wins, with ties going to the older range. Bytes are converted to
// locations through the oldest free range, since setWidthBits gives all free ranges one width.
std::uint64_t Memory::findBestFit(std::uint32_t lengthInBytes,
                                  std::uint32_t alignment) const {
  if (cFreeBySize.empty())
    return kNone;
  // Every range takes a section of length 0, so the smallest one does.
  if (lengthInBytes == 0)
    return cFreeBySize.begin()->second;
  // Ranges smaller than the section cannot take it; of the others only
  // those that lose locations to alignment may fail.
  const std::uint32_t needLocs = cFree.begin()->second.locs(lengthInBytes);
  // Seq 0 puts the search at the first range of that size.
  for (auto it = cFreeBySize.lower_bound({needLocs, 0});
       it != cFreeBySize.end(); ++it)
    if (cFree.find(it->second)->second.canFit(lengthInBytes, alignment))
      return it->second;
  return kNone;
}

std::uint64_t Memory::findAt(std::uint32_t startLoc,
                             std::uint32_t lengthInBytes) const {
  if (cFreeBySize.empty())
    return kNone;
  if (lengthInBytes == 0)
    return cFreeBySize.begin()->second;
  // Free ranges never overlap: only the last one starting at or below
  // startLoc can hold it.
  auto it = cFreeByStart.upper_bound({startLoc, kNone});
  // No free range starts at or below startLoc.
  if (it == cFreeByStart.begin())
    return kNone;
  --it;
  return cFree.find(it->second)->second.canFitAt(startLoc, lengthInBytes)
             ? it->second
             : kNone;
}

int Memory::canFit(std::uint32_t lengthInBytes, std::uint32_t alignment) const {
  return findBestFit(lengthInBytes, alignment) != kNone ? 1 : 0;
}

int Memory::canFitAt(std::uint32_t startLoc,
                     std::uint32_t lengthInBytes) const {
  return findAt(startLoc, lengthInBytes) != kNone ? 1 : 0;
}

// The range leaves all three containers as nodes. allocate splits off the leftover pieces, which
// are re-entered with the spare nodes; cPiecesSeq records the first seq they receive, so freeOrder
// can find them. The returned range carries the allocation.
Range Memory::takeRange(std::uint64_t seq, const std::string &secName,
                        std::uint32_t startLoc, std::uint32_t lengthInBytes,
                        int isOverlay) {
  SpareNodes spare;
  spare.free = cFree.extract(seq);
  Range range = std::move(spare.free.mapped());
  spare.bySize = cFreeBySize.extract({range.sizeInLocs(), seq});
  spare.byStart = cFreeByStart.extract({range.getStart(), seq});
  RangePieces pieces;
  range.allocate(secName, startLoc, lengthInBytes, pieces, isOverlay);
  cPiecesSeq = cNextSeq;
  for (int piece = 0; piece < pieces.count; ++piece)
    addFree(pieces.piece[piece], spare);
  return range;
}

// A section may be allocated only once per memory.
void Memory::enterAllocated(Range range) {
  std::string secName = range.getAllocName();
  const bool entered =
      cAllocated.emplace(std::move(secName), std::move(range)).second;
  ORV_ASSERT(entered, kModule);
}

// Rounds the free range's start up to the alignment, with 0 taken as 1. Start 0x23 with alignment
// 8 gives (8-3)%8 = 5, so 0x28; a start of 0x28 stays 0x28.
std::uint32_t Memory::alignedStart(std::uint64_t seq,
                                   std::uint32_t alignment) const {
  const std::uint32_t step = alignment == 0 ? 1 : alignment;
  const std::uint32_t rangeStart = cFree.find(seq)->second.getStart();
  return rangeStart + (step - rangeStart % step) % step;
}

// Asserts that a fit exists, so callers must check canFit first.
int Memory::allocate(const std::string &secName, std::uint32_t lengthInBytes,
                     int isOverlay, std::uint32_t alignment) {
  const std::uint64_t seq = findBestFit(lengthInBytes, alignment);
  const bool found = seq != kNone;
  ORV_ASSERT(found, kModule);
  enterAllocated(takeRange(seq, secName, alignedStart(seq, alignment),
                           lengthInBytes, isOverlay));
  return 1;
}

int Memory::allocateAt(const std::string &secName, std::uint32_t startLoc,
                       std::uint32_t lengthInBytes, int isOverlay) {
  ORV_ASSERT(canFitAt(startLoc, lengthInBytes), kModule);
  const std::uint64_t seq = findAt(startLoc, lengthInBytes);
  const bool found = seq != kNone;
  ORV_ASSERT(found, kModule);
  enterAllocated(takeRange(seq, secName, startLoc, lengthInBytes, isOverlay));
  return 1;
}

int Memory::load(InputIndex input, const std::string &secName,
                 std::uint32_t lengthInBytes) {
  return load(input, sectionRange(secName), lengthInBytes);
}

int Memory::loadAbsolute(InputIndex input, const std::string &secName,
                         std::uint32_t startLoc, std::uint32_t lengthInBytes) {
  return loadAbsolute(input, sectionRange(secName), startLoc, lengthInBytes);
}

// Each input may load a given section only once, and only after the section has been allocated.
int Memory::load(InputIndex input, const Range &range,
                 std::uint32_t lengthInBytes) {
  ORV_ASSERT(range.isAllocated() && !range.isLoaded(input), kModule);
  // The range is this memory's own, handed out read-only.
  return const_cast<Range &>(range).load(input, lengthInBytes);
}

int Memory::loadAbsolute(InputIndex input, const Range &range,
                         std::uint32_t startLoc, std::uint32_t lengthInBytes) {
  ORV_ASSERT(range.isAllocated() && !range.isLoaded(input), kModule);
  return const_cast<Range &>(range).loadAbsolute(input, startLoc,
                                                 lengthInBytes);
}

// Sizes the range's per-input load records before the loads are made.
void Memory::reserveLoads(const Range &range, std::size_t inputs) {
  const_cast<Range &>(range).reserveLoads(inputs);
}

const Range &Memory::sectionRange(const std::string &secName) const {
  const Range *range = findAllocated(secName);
  ORV_ASSERT(range != nullptr && range->isAllocated(), kModule);
  return *range;
}

std::uint32_t Memory::getSectionStart(const std::string &secName) const {
  return sectionRange(secName).getStart();
}

std::uint64_t Memory::getSectionSize(const std::string &secName) const {
  return sectionRange(secName).sizeInBytes();
}

std::uint32_t Memory::getLoadStart(InputIndex input,
                                   const std::string &secName) const {
  const Range *range = findAllocated(secName);
  ORV_ASSERT(range != nullptr && range->isLoaded(input), kModule);
  return range->getLoadStart(input);
}

std::uint32_t Memory::getLoadSize(InputIndex input,
                                  const std::string &secName) const {
  const Range *range = findAllocated(secName);
  ORV_ASSERT(range != nullptr && range->isLoaded(input), kModule);
  return range->getLoadSize(input);
}

// True when every allocated range reports its loads complete; a memory with nothing allocated
// gives 1.
int Memory::loadComplete() const {
  for (const auto &entry : cAllocated)
    if (!entry.second.loadComplete())
      return 0;
  return 1;
}

// The last entry of the size index has the most locations (the newest one on ties); its size is
// returned in bytes.
std::uint64_t Memory::largestHole() const {
  if (cFreeBySize.empty())
    return 0;
  return cFree.find(cFreeBySize.rbegin()->second)->second.sizeInBytes();
}

// The seq ranges partition cFree, so each free range appears once: older ranges come smallest
// first, then ranges with seq at or above cPiecesSeq in creation order.
std::vector<const Range *> Memory::freeOrder() const {
  std::vector<const Range *> order;
  order.reserve(cFree.size());
  for (const auto &entry : cFreeBySize)
    if (entry.second < cPiecesSeq)
      order.push_back(&cFree.find(entry.second)->second);
  for (auto it = cFree.lower_bound(cPiecesSeq); it != cFree.end(); ++it)
    order.push_back(&it->second);
  return order;
}

// The cached list is rebuilt on every call, so the returned reference reflects the free space only
// until the next call.
const std::list<Range> &Memory::unallocated() const {
  cUnallocated.clear();
  for (const Range *range : freeOrder())
    cUnallocated.push_back(*range);
  return cUnallocated;
}

// Does nothing without a fill value and skips empty ranges.
void Memory::fillUnused(const FillCallback &callback) const {
  if (!cHasFill)
    return;
  for (const Range *range : freeOrder())
    if (range->sizeInLocs() > 0)
      callback(*this, range->getStart(), range->getEnd(), cFill);
}

void Memory::printAllocation(std::ostream &out, int withHeader) const {
  std::string text;
  appendAllocation(text, withHeader);
  out << text;
  out.flush();
}

// Rows are ordered by start address; the stable sort keeps cAllocated's order for equal addresses.
void Memory::appendAllocation(std::string &text, int withHeader) const {
  struct Row {
    const std::string *name;
    std::uint32_t address;
    const Range *range;
  };
  std::vector<Row> sections;
  sections.reserve(cAllocated.size());
  for (const auto &entry : cAllocated)
    sections.push_back({&entry.first, entry.second.getStart(), &entry.second});
  std::stable_sort(
      sections.begin(), sections.end(),
      [](const Row &a, const Row &b) { return a.address < b.address; });

  // A row is at least 76 bytes; longer names are rare. Grown by doubling,
  // as tables are added one after another.
  const std::size_t needed = text.size() + 80 * (sections.size() + 3);
  if (text.capacity() < needed)
    text.reserve(std::max(needed, 2 * text.capacity()));
  if (withHeader) {
    appendRow(text, "Memory", "Start", "End", "Section", "Address",
              "Size(Bytes)");
    const std::string rule = "---------";
    appendRow(text, rule, rule, rule, rule, rule, rule);
  }
  const std::string start = hexText(cStart, 2);
  const std::string end = hexText(cEnd, 2);
  const std::string none;
  // A memory with no sections still gets one row showing its name and bounds.
  if (sections.empty())
    appendRow(text, cName, start, end, none, none, none);
  bool first = true;
  for (const Row &section : sections) {
    const std::string size =
        hexText(static_cast<std::uint32_t>(section.range->sizeInBytes()), 2);
    // Only the first row repeats the memory's name and bounds.
    appendRow(text, first ? cName : none, first ? start : none,
              first ? end : none, *section.name, hexText(section.address, 2),
              size);
    first = false;
  }
  // A blank line separates one memory's table from the next.
  text += '\n';
}

void Memory::print(std::ostream &out) const {
  out << "Memory: name=" << cName << " start=" << cStart << " end=" << cEnd
      << " type=" << static_cast<int>(cType) << '\n';
  out << "        protected=" << cProtected << " hasFill=" << cHasFill
      << " fill=" << cFill << '\n';
  out << "    ---Allocated Ranges--- " << '\n';
  for (const auto &entry : cAllocated)
    entry.second.print(out);
  out << "    ---Unallocated Ranges--- " << '\n';
  for (const Range *range : freeOrder())
    range->print(out);
}

// it is left at list.end() when no memory matches; on a match it points at the first match in list
// order.
int findByName(std::list<Memory> &list, std::list<Memory>::iterator &it,
               const std::string &name) {
  for (it = list.begin(); it != list.end(); ++it)
    if (it->getName() == name)
      return 1;
  return 0;
}
