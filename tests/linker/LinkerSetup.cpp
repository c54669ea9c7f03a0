/*
 * A test fixture that writes a Linker's fields directly, so each link phase can start from a
 * chosen state without running the phases before it. A test picks a processor and declares
 * memories. It then records sections, either directly or by folding in built inputs, and places
 * them. Next it runs map, mapAndLoad, resolve or buildOutput, and reads the results back through
 * the lookup helpers. Memories are returned as references to stored list elements, and cScnMem
 * keeps pointers to them, so reset leaves both dangling.
 */
#include "LinkerSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

// Sets the processor, its family and the program-word width that code pages created afterwards
// take. Data memory is 8 bits wide here. Call this before codePage so pages get the right width.
void LinkerSetup::useProcessor(ProcessorId id) {
  linker.cProcessor = id;
  linker.cFamily = procFamily(id);
  linker.cRomWidthBits = static_cast<std::uint16_t>(addrUnitBits(id));
  linker.cRamWidthBits = 8;
}

// Destroys the Linker and rebuilds it in the same storage. Every Memory reference and cScnMem
// pointer obtained before this call is invalid afterwards.
void LinkerSetup::reset() {
  linker.~Linker();
  new (&linker) Linker();
}

// Appends a code page and returns the stored element; place and cScnMem depend on that element's
// address. A non-empty fill text turns the fill flag on.
Memory &LinkerSetup::codePage(const std::string &name, std::uint32_t startLoc,
                              std::uint32_t endLoc, const std::string &fill,
                              int isProtected) {
  linker.cCodePage.emplace_back(name, startLoc, endLoc, kProgramMemory,
                                isProtected, fill.empty() ? 0 : 1, fill);
  // Uses the width of the processor chosen at this moment. map sets the width again before
  // allocation.
  linker.cCodePage.back().setWidthBits(linker.cRomWidthBits);
  return linker.cCodePage.back();
}

// Appends a data-memory bank with the current RAM width and no fill to whichever bank list is
// passed in.
Memory &LinkerSetup::bank(std::list<Memory> &list, const std::string &name,
                          std::uint32_t startLoc, std::uint32_t endLoc,
                          int isProtected) {
  list.emplace_back(name, startLoc, endLoc, kDataMemory, isProtected, 0, "");
  list.back().setWidthBits(linker.cRamWidthBits);
  return list.back();
}

Memory &LinkerSetup::dataBank(const std::string &name, std::uint32_t startLoc,
                              std::uint32_t endLoc) {
  return bank(linker.cDataBanks, name, startLoc, endLoc);
}

// Records a merged section in every per-section table the input checks fill, splitting flags into
// one boolean per table. Calling it again for a name rewrites all these entries. It leaves the
// absolute start and size alone; only absolute and input write those.
void LinkerSetup::section(const std::string &name, std::uint8_t type,
                          std::uint32_t sizeInBytes, std::uint32_t flags) {
  linker.cScnSize[name] = sizeInBytes;
  linker.cScnType[name] = type;
  linker.cScnAbs[name] = (flags & kScnAbsolute) != 0;
  linker.cScnShare[name] = (flags & kScnShared) != 0;
  linker.cScnAccess[name] = (flags & kScnAccess) != 0;
  linker.cScnOverlay[name] = (flags & kScnOverlay) != 0;
}

// An absolute section also needs its start and size in the two separate absolute tables.
void LinkerSetup::absolute(const std::string &name, std::uint8_t type,
                           std::uint32_t startLoc, std::uint32_t sizeInBytes) {
  section(name, type, sizeInBytes, kScnAbsolute);
  linker.cScnAbsStart[name] = startLoc;
  linker.cScnAbsSize[name] = sizeInBytes;
}

// Stores a SECTION directive without any of the checks addSection applies.
void LinkerSetup::directive(const std::string &name, const std::string &rom,
                            const std::string &ram) {
  linker.cSectionDesc.push_back(SectionDesc(name, rom, ram));
}

// Asserts the section fits, lets the memory allocate it, then records which memory holds it.
// ASSERT_TRUE returns from a void function on failure, so a section that does not fit is neither
// allocated nor entered in cScnMem.
void LinkerSetup::place(Memory &memory, const std::string &name,
                        std::uint32_t sizeInBytes, int isOverlay) {
  ASSERT_TRUE(memory.canFit(sizeInBytes, 1));
  memory.allocate(name, sizeInBytes, isOverlay, 1);
  linker.cScnMem[name] = &memory;
}

// Fixed-address form of place, checked with canFitAt.
void LinkerSetup::placeAt(Memory &memory, const std::string &name,
                          std::uint32_t startLoc, std::uint32_t sizeInBytes) {
  ASSERT_TRUE(memory.canFitAt(startLoc, sizeInBytes));
  memory.allocateAt(name, startLoc, sizeInBytes, 0);
  linker.cScnMem[name] = &memory;
}

// Adds the built object unchanged and leaves the per-section tables alone. Use input when the
// tables must reflect the object.
void LinkerSetup::addInput(const CoffBuilder &builder,
                           const std::string &fileName) {
  auto coff = std::make_unique<Coff>(builder.build());
  coff->cFileName = fileName;
  linker.cCoff.push_back(std::move(coff));
}

void LinkerSetup::input(const std::string &fileName,
                        const CoffBuilder &builder) {
  input(fileName, builder.build());
}

// Copies the object, names it, and folds each of its sections into the per-section tables. A name
// not yet recorded takes all its attributes from this header. Later pieces only grow the size:
// overlay pieces keep the largest size, other pieces add up. For example, '.code' pieces of 4 and
// 6 bytes record 10, or 6 if they are overlays.
void LinkerSetup::input(const std::string &fileName, const Coff &object) {
  auto coff = std::make_unique<Coff>(object);
  coff->cFileName = fileName;
  for (const auto &number : coff->cScnNum) {
    const std::string &name = number.second;
    const scnhdr &hdr = coff->cScnHdr.at(name);
    if (linker.cScnType.count(name) == 0) {
      section(name, Coff::scnType(hdr), hdr.s_size, hdr.s_flags);
      if (Coff::isAbsolute(hdr)) {
        linker.cScnAbsStart[name] = hdr.s_paddr;
        linker.cScnAbsSize[name] = hdr.s_size;
      }
    } else if (Coff::isOverlay(hdr)) {
      std::uint32_t &size = linker.cScnSize[name];
      size = std::max(size, hdr.s_size);
      // An absolute overlay's absolute size follows the grown size.
      if (Coff::isAbsolute(hdr))
        linker.cScnAbsSize[name] = size;
    } else {
      linker.cScnSize[name] += hdr.s_size;
    }
  }
  linker.cCoff.push_back(std::move(coff));
}

// Replays the section loader. For each input in order, each of its sections is loaded into the
// memory it was placed in, with the input's position as its index. Every section must be placed
// first, because cScnMem.at throws for a name that was never placed.
void LinkerSetup::loadAll() {
  InputIndex input = 0;
  for (const auto &coff : linker.cCoff) {
    for (const auto &entry : coff->cScnNum) {
      const scnhdr &hdr = coff->cScnHdr.at(entry.second);
      Memory *memory = linker.cScnMem.at(entry.second);
      // Absolute pieces are loaded at the physical address in their header; relocatable pieces are
      // loaded by size only.
      if (linker.cScnAbs[entry.second])
        memory->loadAbsolute(input, entry.second, hdr.s_paddr, hdr.s_size);
      else
        memory->load(input, entry.second, hdr.s_size);
    }
    ++input;
  }
}

// Sets widths as the processor check does before allocation: code pages take the program width and
// every bank takes 8 bits, overriding the widths they were created with. error is cleared so it
// holds only this run's messages.
int LinkerSetup::map() {
  for (Memory &m : linker.cCodePage)
    m.setWidthBits(linker.cRomWidthBits);
  for (auto *list :
       {&linker.cDataBanks, &linker.cShareBanks, &linker.cAccessBanks})
    for (Memory &m : *list)
      m.setWidthBits(8);
  error.clear();
  return linker.mapSections(error);
}

// Each phase runs only if the one before it returned nonzero. The first failure returns 0 and
// leaves its message in error.
int LinkerSetup::mapAndLoad() {
  return map() && linker.loadSections(error) && linker.buildInitTable(error);
}

// Symbols are relocated with the placement index first, which records per-section deltas that
// line-info relocation then applies. The string-table merge's result is not checked. The external
// symbol table is built before externals are resolved.
int LinkerSetup::resolve() {
  error.clear();
  std::vector<Linker::SectionDeltas> deltas;
  if (!linker.relocateSymbols(linker.buildPlaceIndex(), deltas, error) ||
      !linker.relocateLineInfo(deltas, error))
    return 0;
  linker.mergeStringTbls(error);
  return linker.buildExtSymDef(error) && linker.resolveExternals(error);
}

// Every output phase must return 1, in link order, because each one uses what the earlier ones
// built. The phases use a local error string, so the fixture's error is untouched. A phase that
// returns 1 but leaves a message fails the last check.
void LinkerSetup::buildOutput() {
  std::string error;
  const Linker::SectionIds ids = linker.sectionIds();
  ASSERT_EQ(linker.buildOutputScnNum(ids, error), 1);
  ASSERT_EQ(linker.buildOutputSymbolTbl(error), 1);
  ASSERT_EQ(linker.buildOutputRawData(ids, linker.buildPlaceIndex(), error), 1);
  ASSERT_EQ(linker.buildOutputLineInfo(ids, error), 1);
  ASSERT_EQ(linker.addInitSectionNames(error), 1);
  ASSERT_EQ(linker.buildOutputScnHdrs(error), 1);
  ASSERT_EQ(linker.buildOutputFileHdr(error), 1);
  ASSERT_EQ(linker.buildOutputHoles(error), 1);
  ASSERT_EQ(error, "");
}

// Walks the input's symbol table one main entry at a time, stepping over the n_numaux auxiliary
// entries that follow each one. Names are compared through the input's string table. A missing
// name records a test failure and returns a shared default entry, so the test can keep running.
const syment &LinkerSetup::symbolOf(InputIndex input, const std::string &name) {
  const Coff &coff = *linker.cCoff.at(input);
  const std::vector<syment> &table = coff.cSymbolTbl;
  for (std::size_t i = 0; i < table.size(); i += 1 + table[i].n_numaux)
    if (Coff::getName(table[i], coff.cStringTbl) == name)
      return table[i];
  ADD_FAILURE() << "no symbol " << name;
  static const syment none;
  return none;
}

// Returns empty text for a section that no memory holds.
std::string LinkerSetup::memoryOf(const std::string &name) {
  auto it = linker.cScnMem.find(name);
  return it == linker.cScnMem.end() ? "" : it->second->getName();
}

// Throws for a section that was never placed.
std::uint32_t LinkerSetup::startOf(const std::string &name) {
  return linker.cScnMem.at(name)->getSectionStart(name);
}

const Data &LinkerSetup::outputData(const std::string &name) {
  return linker.cOutput.cRawData.at(name);
}

std::vector<std::uint8_t> LinkerSetup::outputBytes(const std::string &name) {
  return bytesOf(outputData(name));
}

// Copies the data's bytes into a vector for comparison.
std::vector<std::uint8_t> bytesOf(const Data &data) {
  return std::vector<std::uint8_t>(data.bytes(), data.bytes() + data.size());
}
