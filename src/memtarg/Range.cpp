/*
 * Range keeps one stretch of a memory in locations and converts byte lengths to whole locations
 * using the width in bits, so setWidthBits must come before any byte-based call. allocate turns a
 * free range into a section's range and returns what stays free through RangePieces. load and
 * loadAbsolute then record each input's piece, and those calls assert that the range is already
 * allocated. Pieces are kept sorted by input for lookup, and cLoadedFiles keeps them in load order
 * for print. For a non-overlay range, cPc advances with each piece until the range is full.
 */
#include "Range.h"

#include "Assert.h"

#include <algorithm>

namespace {
// Module tag passed to every ORV_ASSERT in this file.
const char *const kModule = "memtarg";
} // namespace

Range::Range(std::uint32_t startLoc, std::uint32_t sizeInLocs,
             std::uint8_t type, std::uint16_t widthBits)
    : cStart(startLoc), cSize(sizeInLocs), cPc(startLoc), cType(type),
      cWidthBits(widthBits) {}

std::uint32_t Range::getEnd() const {
  // A size-0 range has no last location; without the assert, a range at 0 would return 0xFFFFFFFF.
  ORV_ASSERT(cSize > 0, kModule);
  return cStart + cSize - 1;
}

std::uint32_t Range::bytesPerLoc() const {
  ORV_ASSERT(cWidthBits, kModule);
  // Rounds the bit width up to whole bytes: 14 bits gives (14+7)/8 = 2, and 8 bits gives 1.
  return (static_cast<std::uint32_t>(cWidthBits) + 7) / 8;
}

std::uint64_t Range::sizeInBytes() const {
  return static_cast<std::uint64_t>(bytesPerLoc()) * cSize;
}

std::uint32_t Range::locs(std::uint32_t lengthInBytes) const {
  const std::uint32_t perLoc = bytesPerLoc();
  // Ceiling division: 5 bytes at 2 bytes per location gives 2 + 1 = 3 locations.
  return lengthInBytes / perLoc + (lengthInBytes % perLoc != 0 ? 1 : 0);
}

const Range::Piece *Range::findPiece(InputIndex input) const {
  // Pieces come in input order: an input after the last is not loaded,
  // and the last is the one asked for just after it was loaded.
  if (cPieces.empty() || cPieces.back().input < input)
    return nullptr;
  if (cPieces.back().input == input)
    return &cPieces.back();
  const auto found = std::lower_bound(
      cPieces.begin(), cPieces.end(), input,
      [](const Piece &piece, InputIndex key) { return piece.input < key; });
  // lower_bound gives the first piece whose input is not below the key, which may belong to a
  // later input, so only an exact match is returned.
  return found != cPieces.end() && found->input == input ? &*found : nullptr;
}

void Range::addPiece(InputIndex input, std::uint32_t startLoc,
                     std::uint32_t lengthInBytes) {
  // Load order is kept apart from cPieces, which is sorted by input.
  cLoadedFiles.push_back(input);
  if (cPieces.empty() || cPieces.back().input < input) {
    cPieces.push_back(Piece{input, startLoc, lengthInBytes});
    return;
  }
  // An input that arrives out of order is inserted at its sorted place, shifting the later pieces.
  const auto at = std::lower_bound(
      cPieces.begin(), cPieces.end(), input,
      [](const Piece &piece, InputIndex key) { return piece.input < key; });
  cPieces.insert(at, Piece{input, startLoc, lengthInBytes});
}

void Range::reserveLoads(std::size_t inputs) {
  cLoadedFiles.reserve(inputs);
  cPieces.reserve(inputs);
}

int Range::isLoaded(InputIndex input) const {
  return findPiece(input) != nullptr ? 1 : 0;
}

int Range::canFit(std::uint32_t lengthInBytes, std::uint32_t alignment) const {
  // A zero-length section fits anywhere, even in an empty range.
  if (lengthInBytes == 0)
    return 1;
  if (cSize == 0)
    return 0;
  const std::uint32_t step = alignment == 0 ? 1 : alignment;
  // The gap is the number of locations up to the next multiple of step: with start 5 and step 4 it
  // is (4 - 1) % 4 = 3, so the section starts at 8. The outer % turns a gap of step into 0 when
  // the start is already aligned.
  const std::uint32_t gap = (step - cStart % step) % step;
  // Keeps cSize - gap below from wrapping around.
  if (cSize < gap)
    return 0;
  return locs(lengthInBytes) <= cSize - gap ? 1 : 0;
}

int Range::canFitAt(std::uint32_t startLoc, std::uint32_t lengthInBytes) const {
  if (lengthInBytes == 0)
    return 1;
  if (cSize == 0)
    return 0;
  // 64 bits: a section near the top of the address space must not wrap
  // around and appear to fit.
  const std::uint64_t lastLoc =
      static_cast<std::uint64_t>(startLoc) + locs(lengthInBytes) - 1;
  // getEnd is safe here because cSize was checked above.
  return startLoc >= cStart && lastLoc <= getEnd() ? 1 : 0;
}

int Range::allocate(const std::string &name, std::uint32_t startLoc,
                    std::uint32_t lengthInBytes, RangePieces &pieces,
                    int isOverlay) {
  ORV_ASSERT(!isAllocated(), kModule);
  // The fit check guarantees that both piece sizes computed below are positive or skipped, never
  // wrapped.
  ORV_ASSERT(canFitAt(startLoc, lengthInBytes), kModule);
  cAllocName = name;
  cIsOverlay = isOverlay;
  if (lengthInBytes == 0) {
    // A zero-length section takes no space: the whole free range lives on.
    pieces.add(Range(cStart, cSize, cType, cWidthBits));
    // The section's own range shrinks to size 0 at startLoc, so exactly one piece is added in this
    // case.
    cStart = startLoc;
    cSize = 0;
    cPc = startLoc;
    return 1;
  }
  // The old bounds are saved before cStart and cSize are overwritten, because the pieces are cut
  // from them.
  const std::uint32_t oldStart = cStart;
  const std::uint32_t oldEnd = getEnd();
  const std::uint32_t sizeInLocs = locs(lengthInBytes);
  const std::uint32_t lastLoc = startLoc + sizeInLocs - 1;
  cStart = startLoc;
  cSize = sizeInLocs;
  cPc = startLoc;
  // For free range 100..199 and a 10-location section at 120, lastLoc is 129. This gives a piece
  // of 20 at 100, then a piece of 199 - 129 = 70 at 130.
  if (startLoc != oldStart)
    pieces.add(Range(oldStart, startLoc - oldStart, cType, cWidthBits));
  if (lastLoc != oldEnd)
    pieces.add(Range(lastLoc + 1, oldEnd - lastLoc, cType, cWidthBits));
  return 1;
}

int Range::load(InputIndex input, std::uint32_t lengthInBytes) {
  ORV_ASSERT(isAllocated(), kModule);
  ORV_ASSERT(!isLoaded(input), kModule);
  // Zero-length pieces are still recorded after the range is complete.
  if (lengthInBytes > 0)
    ORV_ASSERT(!loadComplete(), kModule);
  // The piece starts at the current pc; an overlay's pc never moves, so each overlay piece starts
  // at cStart.
  addPiece(input, cPc, lengthInBytes);
  // In a zero-size range the first non-overlay load completes it; an overlay range never becomes
  // complete.
  if (cSize == 0) {
    if (!cIsOverlay)
      cLoadComplete = 1;
    return 1;
  }
  const std::uint64_t newPc =
      static_cast<std::uint64_t>(cPc) + locs(lengthInBytes);
  ORV_ASSERT(newPc <= (static_cast<std::uint64_t>(getEnd()) + 1), kModule);
  if (!cIsOverlay) {
    cPc = static_cast<std::uint32_t>(newPc);
    // The range is complete once the pc passes its last location: for range 0..9, loads of 4 and
    // then 6 locations move the pc to 4 and then to 10.
    if (newPc > getEnd())
      cLoadComplete = 1;
  }
  return 1;
}

int Range::loadAbsolute(InputIndex input, std::uint32_t startLoc,
                        std::uint32_t lengthInBytes) {
  ORV_ASSERT(isAllocated(), kModule);
  ORV_ASSERT(!isLoaded(input), kModule);
  ORV_ASSERT(!loadComplete(), kModule);
  // An absolute piece must start at the range's start, and a non-overlay piece must fill the range
  // exactly.
  ORV_ASSERT(startLoc == cStart, kModule);
  if (!cIsOverlay)
    ORV_ASSERT(locs(lengthInBytes) == cSize, kModule);
  // The piece's own byte count: overlay pieces may be shorter than the
  // range, and copying the range's size would read past their data.
  addPiece(input, cStart, lengthInBytes);
  if (!cIsOverlay) {
    cLoadComplete = 1;
    if (cSize != 0)
      cPc = getEnd() + 1;
  }
  return 1;
}

std::uint32_t Range::getLoadStart(InputIndex input) const {
  const Piece *piece = findPiece(input);
  // Asserts that the input is loaded; findLoad is the form that returns false instead.
  ORV_ASSERT(piece != nullptr, kModule);
  return piece->startLoc;
}

std::uint32_t Range::getLoadSize(InputIndex input) const {
  const Piece *piece = findPiece(input);
  ORV_ASSERT(piece != nullptr, kModule);
  return piece->sizeInBytes;
}

bool Range::findLoad(InputIndex input, std::uint32_t &startLoc,
                     std::uint32_t &sizeInBytes) const {
  const Piece *piece = findPiece(input);
  if (piece == nullptr)
    return false;
  startLoc = piece->startLoc;
  sizeInBytes = piece->sizeInBytes;
  return true;
}

void Range::print(std::ostream &out) const {
  // For a size-0 range this prints end=start rather than calling getEnd, which asserts.
  out << "Range:   allocName=" << cAllocName << " start=" << cStart
      << " end=" << (cSize > 0 ? cStart + cSize - 1 : cStart)
      << " size=" << cSize << " type=" << static_cast<int>(cType)
      << " pc=" << cPc << " isOverlay=" << cIsOverlay << '\n';
  for (InputIndex input : cLoadedFiles) {
    const std::uint32_t start = getLoadStart(input);
    const std::uint32_t size = getLoadSize(input);
    // The end is computed in locations from the piece's byte size; a zero-length piece shows
    // end=start.
    out << "          Loaded Section: file=" << input << " start=" << start
        << " end=" << start + (size > 0 ? locs(size) - 1 : 0)
        << " size=" << size << '\n';
  }
}
