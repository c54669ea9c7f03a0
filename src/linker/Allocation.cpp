// Section allocation: every section of the link gets a place in one memory
// of the linker command file, in a fixed order. Absolute sections come
// first so that nothing relocatable takes their space; the rest go largest
// first, each into the memory whose largest free range is the smallest
// that can take it.
#include "Linker.h"

#include "MapWalk.h"
#include "TextUtil.h"
#include "Trace.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

// A section (or image) with the size it asks for, as traced, and where an
// unassigned one may go.
struct Linker::Candidate {
  // The section's name, or for an image its init-section name ending in "_i".
  std::string name;
  // For an image this is romImageSize of the base section's size; placeOtherSections sorts by it.
  std::uint32_t sizeInBytes = 0;
  bool isImage = false;
  // Set only for non-image candidates made in placeOtherSections, where allocateRelUnassigned
  // searches it; images always go to cCodePage through allocateInitSection, and the other passes
  // record candidates only for tracing.
  std::list<Memory> *memories = nullptr;
  int isOverlay = 0;
};

namespace {

// Enters the memory that holds a section. Sections of one size are placed
// in name order, so a name usually goes after every name entered already.
void holdSection(std::map<std::string, Memory *> &held,
                 const std::string &secName, Memory *memory) {
  // The hint path runs only when the name sorts after every key, so it never meets an existing
  // entry; otherwise operator[] inserts the name or replaces the memory already held for it.
  if (held.empty() || held.rbegin()->first < secName)
    held.emplace_hint(held.end(), secName, memory);
  else
    held[secName] = memory;
}

void traceCandidates(const char *label, const Linker::Candidates &list) {
  std::cout << label << '\n';
  for (const Linker::Candidate &candidate : list)
    std::cout << "    section '" << candidate.name
              << "', size=" << candidate.sizeInBytes << '\n';
}

void traceFits(const char *allocator, const Memory &memory) {
  std::cout << allocator << ": memory '" << memory.getName()
            << "' can fit the section! Will allocate." << '\n'
            << '\n';
}

} // namespace

// "data" gives "data_i".
std::string initSectionName(const std::string &secName) {
  return secName + "_i";
}

// Strips one trailing "_i" only when something precedes it: "data_i" gives "data", "x_i_i" gives
// "x_i", and "_i" alone stays as it is.
std::string baseSectionName(const std::string &name) {
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "_i") == 0)
    return name.substr(0, name.size() - 2);
  return name;
}

// With a 14-bit ROM word a 100-byte section needs a 200-byte image; with 8 or 16 bits the size
// stays 100, and any size above 0x7FFFFFFF doubles to 0xFFFFFFFF.
std::uint32_t Linker::romImageSize(std::uint32_t sizeInBytes) const {
  // One program word (two bytes) per data byte where words are not whole
  // bytes. Saturate rather than wrap: a wrapped size would seem to fit.
  if (cRomWidthBits % 8 == 0)
    return sizeInBytes;
  const std::uint64_t doubled = 2 * static_cast<std::uint64_t>(sizeInBytes);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(doubled, 0xFFFFFFFF));
}

// The index is rebuilt whenever cSectionDesc's size differs from the size last indexed; when two
// directives share a name, emplace keeps the first one's entry.
const SectionDesc *Linker::findDirective(const std::string &name) {
  // Directives never change once the link runs; index them once so that
  // lookups inside the per-section loops stay logarithmic.
  if (cIndexedDirectives != cSectionDesc.size()) {
    cDirectiveIndex.clear();
    for (const SectionDesc &desc : cSectionDesc)
      cDirectiveIndex.emplace(desc.getName(), &desc);
    cIndexedDirectives = cSectionDesc.size();
  }
  const auto it = cDirectiveIndex.find(name);
  // Null when no directive names the section, which callers take to mean the section is
  // unassigned.
  return it == cDirectiveIndex.end() ? nullptr : it->second;
}

namespace {

// Code and romdata always go to the code page whatever their flags; for data, shared wins over
// access, and neither gives the plain data banks.
std::list<Memory> &memoriesOf(Linker &linker, std::uint8_t type, int shared,
                              int access) {
  if (type == kScnTypeCode || type == kScnTypeRomdata)
    return linker.cCodePage;
  if (shared)
    return linker.cShareBanks;
  if (access)
    return linker.cAccessBanks;
  return linker.cDataBanks;
}

} // namespace

std::list<Memory> &Linker::memoriesFor(const std::string &secName) {
  return memoriesOf(*this, valueOf(cScnType, secName),
                    valueOf(cScnShare, secName), valueOf(cScnAccess, secName));
}

// Empty without a directive; code and romdata sections are placed by their load memory, every
// other type by its run memory.
std::string Linker::memoryNameFor(const std::string &secName) {
  const SectionDesc *desc = findDirective(secName);
  if (desc == nullptr)
    return std::string();
  const std::uint8_t type = valueOf(cScnType, secName);
  if (type == kScnTypeCode || type == kScnTypeRomdata)
    return desc->getLoadMemory();
  return desc->getRunMemory();
}

// Gives 2 only for code sections when the ROM word is 8 bits wide; every other case is 1.
std::uint32_t Linker::alignmentFor(const std::string &secName) const {
  // Byte-addressed program memory: instructions start on even addresses.
  if (cRomWidthBits == 8 && valueOf(cScnType, secName) == kScnTypeCode)
    return 2;
  return 1;
}

namespace {

std::string absoluteTail(const std::string &secName, std::uint32_t startLoc,
                         std::uint32_t lengthInBytes) {
  return "Section '" + secName + "' start=" + hexText(startLoc, 4) +
         ", length=" + hexText(lengthInBytes, 4);
}

std::string missingMemory(const std::string &secName,
                          const std::string &memName) {
  return "section '" + secName + "' has a memory '" + memName +
         "' which is not defined in the linker command file.";
}

} // namespace

// Each failure sets error and returns 0 before anything is allocated; on success the section is
// taken at exactly startLoc and entered in cScnMem.
int Linker::allocateAbsAssigned(std::list<Memory> &memories,
                                const std::string &memName,
                                const std::string &secName,
                                std::uint32_t startLoc,
                                std::uint32_t lengthInBytes, int isOverlay,
                                std::string &error) {
  if (traceLevel("Linker::allocateAbsAssigned"))
    std::cout << "Linker::allocateAbsAssigned(): trying to allocate section '"
              << secName << "' with start=" << hexText(startLoc, 4)
              << ", length=" << hexText(lengthInBytes, 4) << " into Memory '"
              << memName << "'." << '\n';
  // With 8-bit ROM words an absolute code section at 0x101 is refused here, before any memory is
  // looked up.
  if (alignmentFor(secName) == 2 && startLoc % 2 != 0) {
    error = "Absolute code section '" + secName +
            "' must start at a word-aligned address.";
    return 0;
  }
  std::list<Memory>::iterator memory;
  if (!findByName(memories, memory, memName)) {
    error = missingMemory(secName, memName);
    return 0;
  }
  // canFitAt tests only the fixed range starting at startLoc; there is no search for another
  // place.
  if (!memory->canFitAt(startLoc, lengthInBytes)) {
    error = "section '" + secName + "' has a memory '" + memName +
            "' which can not fit the absolute section. " +
            absoluteTail(secName, startLoc, lengthInBytes) + ".";
    return 0;
  }
  if (traceLevel("Linker::allocateAbsAssigned"))
    traceFits("Linker::allocateAbsAssigned()", *memory);
  memory->allocateAt(secName, startLoc, lengthInBytes, isOverlay);
  // A pointer into a std::list stays valid while other memories are added or removed; only erasing
  // this memory ends it.
  holdSection(cScnMem, secName, &*memory);
  return 1;
}

// The first memory in list order that can hold the range at startLoc takes the section.
int Linker::allocateAbsUnassigned(std::list<Memory> &memories,
                                  const std::string &secName,
                                  std::uint32_t startLoc,
                                  std::uint32_t lengthInBytes, int isOverlay,
                                  std::string &error) {
  if (traceLevel("Linker::allocateAbsUnassigned"))
    std::cout
        << "Linker::allocateAbsUnassigned(): looking for a Memory for section '"
        << secName << "' with start=" << hexText(startLoc, 4)
        << ", length=" << hexText(lengthInBytes, 4) << '\n';
  if (alignmentFor(secName) == 2 && startLoc % 2 != 0) {
    error = "Absolute code section '" + secName +
            "' must start at a word-aligned address.";
    return 0;
  }
  // Protected memories too: an absolute section names its own address.
  for (Memory &memory : memories) {
    if (!memory.canFitAt(startLoc, lengthInBytes))
      continue;
    if (traceLevel("Linker::allocateAbsUnassigned"))
      traceFits("Linker::allocateAbsUnassigned()", memory);
    memory.allocateAt(secName, startLoc, lengthInBytes, isOverlay);
    holdSection(cScnMem, secName, &memory);
    return 1;
  }
  error = "section '" + secName + "' can not fit the absolute section. " +
          absoluteTail(secName, startLoc, lengthInBytes);
  return 0;
}

// The same alignment goes to canFit and allocate, so the test and the placement agree on where the
// section may start.
int Linker::allocateRelAssigned(std::list<Memory> &memories,
                                const std::string &memName,
                                const std::string &secName,
                                std::uint32_t lengthInBytes, int isOverlay,
                                std::string &error) {
  if (traceLevel("Linker::allocateRelAssigned"))
    std::cout << "Linker::allocateRelAssigned(): trying to allocate section '"
              << secName << "' with length=" << hexText(lengthInBytes, 4)
              << " into Memory '" << memName << "'." << '\n';
  std::list<Memory>::iterator memory;
  if (!findByName(memories, memory, memName)) {
    error = missingMemory(secName, memName);
    return 0;
  }
  // A protected memory takes the sections that name it.
  const std::uint32_t alignment = alignmentFor(secName);
  if (!memory->canFit(lengthInBytes, alignment)) {
    error = "section '" + secName + "' has a memory '" + memName +
            "' which can not fit the section. " + "Section '" + secName +
            "' length=" + hexText(lengthInBytes, 4) + ".";
    return 0;
  }
  if (traceLevel("Linker::allocateRelAssigned"))
    traceFits("Linker::allocateRelAssigned()", *memory);
  memory->allocate(secName, lengthInBytes, isOverlay, alignment);
  holdSection(cScnMem, secName, &*memory);
  return 1;
}

// Best fit: protected memories are left out, the rest are tried from the smallest largest hole up,
// and the first that can fit takes the section.
int Linker::allocateRelUnassigned(std::list<Memory> &memories,
                                  const std::string &secName,
                                  std::uint32_t lengthInBytes, int isOverlay,
                                  std::string &error) {
  const bool tracing = traceLevel("Linker::allocateRelUnassigned") != 0;
  if (tracing)
    std::cout
        << "Linker::allocateRelUnassigned(): looking for a Memory for section '"
        << secName << "' with length=" << hexText(lengthInBytes, 4) << '\n';
  const std::uint32_t alignment = alignmentFor(secName);
  std::vector<MemSize> candidates;
  for (Memory &memory : memories)
    if (!memory.isProtected())
      candidates.push_back(MemSize{&memory, memory.largestHole()});
  // Equal largest holes keep their declaration order.
  std::stable_sort(candidates.begin(), candidates.end(), lessBySize);
  if (tracing) {
    std::cout << "Linker::allocateRelUnassigned():" << '\n'
              << "  ********** " << '\n'
              << "  dumping memory's sorted by increasing largest hole size: "
              << '\n';
    for (const MemSize &candidate : candidates) {
      std::cout << "    ";
      candidate.memory->print(std::cout);
    }
    std::cout << "  ********** " << '\n';
  }
  // canFit is still asked of every candidate: the largest hole may be smaller than the section, or
  // too small once the alignment is applied. With holes of 0x100, 0x40 and 0x200 and a 0x30-byte
  // section, the 0x40 memory is tried first.
  for (const MemSize &candidate : candidates) {
    if (!candidate.memory->canFit(lengthInBytes, alignment))
      continue;
    if (tracing)
      traceFits("Linker::allocateRelUnassigned()", *candidate.memory);
    candidate.memory->allocate(secName, lengthInBytes, isOverlay, alignment);
    holdSection(cScnMem, secName, candidate.memory);
    return 1;
  }
  error = "section '" + secName + "' can not fit the section. " + "Section '" +
          secName + "' length=" + hexText(lengthInBytes, 4);
  return 0;
}

// Takes either the image or its base section's name, since baseSectionName strips the "_i"; the
// image is never an overlay, and only its load memory may be given.
int Linker::allocateInitSection(const std::string &imageName,
                                std::string &error) {
  const std::string base = baseSectionName(imageName);
  const std::uint32_t length = romImageSize(valueOf(cScnSize, base));
  const std::string image = initSectionName(base);
  if (const SectionDesc *desc = findDirective(image)) {
    if (!desc->getRunMemory().empty()) {
      error = "section '" + image +
              "' can not have a 'RAM' memory attribute specified in the "
              "linker command file.";
      return 0;
    }
    return allocateRelAssigned(cCodePage, desc->getLoadMemory(), image, length,
                               0, error);
  }
  return allocateRelUnassigned(cCodePage, image, length, 0, error);
}

// Each stage stops the mapping at its first failure, leaving the sections placed by earlier stages
// where they are; the three candidate lists serve only the trace at the end.
int Linker::mapSections(std::string &error) {
  // Absolute sections first, so that nothing relocatable takes their
  // space; a stack or init table the command file places goes before the
  // sections its directives name, one it does not place after them.
  Candidates absolute, assigned, unassigned;
  if (!placeAbsoluteSections(absolute, error))
    return 0;
  if (isStackAssigned() && !allocateStack(error))
    return 0;
  if (isInitTableAssigned() && !allocateInitTable(error))
    return 0;
  if (!placeDirectedSections(assigned, error))
    return 0;
  if (!isStackAssigned() && !allocateStack(error))
    return 0;
  if (!isInitTableAssigned() && !allocateInitTable(error))
    return 0;
  if (!placeOtherSections(unassigned, error))
    return 0;
  if (traceLevel("Linker::mapSections")) {
    std::cout << "Linker::mapSections():" << '\n';
    traceCandidates("  absolute dump: ", absolute);
    traceCandidates("  relocatable assigned dump: ", assigned);
    traceCandidates("  relocatable unassigned dump: ", unassigned);
  }
  return 1;
}

namespace {

void traceDirective(const char *kind, const std::string &name,
                    const SectionDesc &desc) {
  std::cout << "Linker::mapSections() - " << kind << " section '" << name
            << "' has the following SECTION:" << '\n'
            << "   ";
  desc.print(std::cout);
  std::cout << '\n';
}

} // namespace

// Goes through cScnAbs in its own order, skipping entries whose flag is zero.
int Linker::placeAbsoluteSections(Candidates &placed, std::string &error) {
  const bool tracing = traceLevel("Linker::mapSections") != 0;
  for (const auto &entry : cScnAbs) {
    if (!entry.second)
      continue;
    const std::string &name = entry.first;
    const std::uint32_t startLoc = valueOf(cScnAbsStart, name);
    const std::uint32_t length = valueOf(cScnAbsSize, name);
    const int isOverlay = valueOf(cScnOverlay, name);
    // The candidate is recorded before the allocation, so after a failure the list still names the
    // section that failed.
    placed.push_back(Candidate{name, length, false});
    const SectionDesc *desc = findDirective(name);
    if (desc != nullptr && tracing)
      traceDirective("absolute", name, *desc);
    // With a directive, the memory it names must exist and hold the range; without one, any memory
    // of the section's kind may.
    const int done =
        desc != nullptr
            ? allocateAbsAssigned(memoriesFor(name), memoryNameFor(name), name,
                                  startLoc, length, isOverlay, error)
            : allocateAbsUnassigned(memoriesFor(name), name, startLoc, length,
                                    isOverlay, error);
    if (!done)
      return 0;
  }
  return 1;
}

// imageNames holds the init name of every idata section, built only when there are directives to
// match against it.
int Linker::placeDirectedSections(Candidates &placed, std::string &error) {
  const bool tracing = traceLevel("Linker::mapSections") != 0;
  std::set<std::string> imageNames;
  if (!cSectionDesc.empty())
    for (const auto &entry : cScnType)
      if (entry.second == kScnTypeIdata)
        imageNames.insert(initSectionName(entry.first));
  for (const SectionDesc &desc : cSectionDesc) {
    const std::string name = desc.getName();
    const bool isImage = imageNames.count(name) != 0;
    const bool isRelocatable =
        cScnType.count(name) != 0 && !valueOf(cScnAbs, name);
    // A repeated directive must not place a section twice.
    if ((!isImage && !isRelocatable) || cScnMem.count(name) != 0)
      continue;
    if (tracing)
      traceDirective("relocatable", name, desc);
    if (isImage) {
      // The image's size is derived from its base section's size, as in allocateInitSection.
      placed.push_back(Candidate{
          name, romImageSize(valueOf(cScnSize, baseSectionName(name))), true});
      if (!allocateInitSection(name, error))
        return 0;
    } else {
      const std::uint32_t length = valueOf(cScnSize, name);
      placed.push_back(Candidate{name, length, false});
      if (!allocateRelAssigned(memoriesFor(name), memoryNameFor(name), name,
                               length, valueOf(cScnOverlay, name), error))
        return 0;
    }
  }
  return 1;
}

// Each attribute map gets its own cursor, passed to alongside together with the name being
// visited.
int Linker::placeOtherSections(Candidates &placed, std::string &error) {
  // Each section, then the image of an idata section, in name order. The
  // attribute maps hold cScnType's names or some of them, in its order.
  placed.reserve(cScnType.size());
  auto size = cScnSize.cbegin();
  auto absolute = cScnAbs.cbegin(), overlay = cScnOverlay.cbegin();
  auto shared = cScnShare.cbegin(), access = cScnAccess.cbegin();
  for (const auto &entry : cScnType) {
    const std::string &name = entry.first;
    const std::uint32_t sizeInBytes = alongside(cScnSize, size, name);
    const int isAbsolute = alongside(cScnAbs, absolute, name);
    const int isOverlay = alongside(cScnOverlay, overlay, name);
    std::list<Memory> &memories =
        memoriesOf(*this, entry.second, alongside(cScnShare, shared, name),
                   alongside(cScnAccess, access, name));
    // Absolute sections were placed earlier and directed ones in placeDirectedSections, so only
    // the rest join the list.
    if (!isAbsolute && findDirective(name) == nullptr)
      placed.push_back(
          Candidate{name, sizeInBytes, false, &memories, isOverlay});
    // Only idata sections have an image; it joins the list unless a directive names the image
    // itself.
    if (entry.second != kScnTypeIdata)
      continue;
    std::string image = initSectionName(name);
    if (findDirective(image) == nullptr)
      placed.push_back(
          Candidate{std::move(image), romImageSize(sizeInBytes), true});
  }
  // Largest first; equal sizes keep name order.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Candidate &a, const Candidate &b) {
                     // Sizes a:0x20, b:0x80, c:0x20 are placed b, a, c.
                     return a.sizeInBytes > b.sizeInBytes;
                   });
  // For an image the conditional takes allocateInitSection, so its null memories pointer is never
  // dereferenced.
  for (const Candidate &section : placed) {
    const int done =
        section.isImage ? allocateInitSection(section.name, error)
                        : allocateRelUnassigned(*section.memories, section.name,
                                                section.sizeInBytes,
                                                section.isOverlay, error);
    if (!done)
      return 0;
  }
  return 1;
}
