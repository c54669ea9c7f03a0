// The link-setting operations the parser calls, with the checks between
// the memories, sections and files already declared.
#include "Linker.h"

#include <algorithm>

namespace {

// Linear scan by exact name; an empty list gives false.
bool hasMemoryNamed(const std::list<Memory> &memories,
                    const std::string &name) {
  return std::any_of(memories.begin(), memories.end(),
                     [&](const Memory &m) { return m.getName() == name; });
}

// 1 with error filled in when memory overlaps one of memories.
int findOverlap(const std::list<Memory> &memories, const Memory &memory,
                std::string &error) {
  // Only the first overlapping memory in list order is named, and error is written only when one
  // is found, so callers can chain searches and keep the first message.
  const auto old =
      std::find_if(memories.begin(), memories.end(),
                   [&](const Memory &m) { return memory.overlaps(m); });
  if (old == memories.end())
    return 0;
  error = "memory '" + memory.getName() + "' overlaps memory '" +
          old->getName() + "' ";
  return 1;
}

} // namespace

// Repeats are detected by the flag, not by the value, so a declared size of 0 still counts as set.
// A second call fails, keeps the first size and reports both values.
int Linker::setMinHeapSize(std::uint32_t size, std::string &error) {
  if (cMinHeapSizeSet) {
    error = "multiple min heap sizes declared: '" +
            std::to_string(cMinHeapSize) + "', '" + std::to_string(size) + "'";
    return 0;
  }
  cMinHeapSize = size;
  cMinHeapSizeSet = 1;
  return 1;
}

// Repeats are detected by cMapFile being non-empty rather than by a flag. A second declaration is
// refused, the first name is kept and both names go into the message.
int Linker::setMapFile(const std::string &name, std::string &error) {
  if (!cMapFile.empty()) {
    error = "multiple map files declared: '" + cMapFile + "', '" + name + "'";
    return 0;
  }
  cMapFile = name;
  return 1;
}

int Linker::setOutputFile(const std::string &name, std::string &error) {
  if (!cOutputFile.empty()) {
    error =
        "multiple output files declared: '" + cOutputFile + "', '" + name + "'";
    return 0;
  }
  cOutputFile = name;
  return 1;
}

// The set rejects an exact repeat of the name (insert's second is false), while cObjectFile keeps
// the accepted names in declaration order.
int Linker::addObjectFile(const std::string &name, std::string &error) {
  if (!cObjectFileNames.insert(name).second) {
    error = "mutliple inclusion of object file '" + name + "' ";
    return 0;
  }
  cObjectFile.push_back(name);
  return 1;
}

// Same scheme as object files: the name set catches repeats, and cLibraryFile keeps declaration
// order.
int Linker::addLibraryFile(const std::string &name, std::string &error) {
  if (!cLibraryFileNames.insert(name).second) {
    error = "mutliple inclusion of library file '" + name + "' ";
    return 0;
  }
  cLibraryFile.push_back(name);
  return 1;
}

// Names are one namespace across code pages and all bank kinds, so a code page and a data bank may
// not share a name. isShareBank only lifts the check against existing SHAREBANKs, so a SHAREBANK
// named like a DATABANK still fails.
int Linker::checkDuplicateMemory(const std::string &name, int isShareBank,
                                 std::string &error) const {
  // A SHAREBANK may be declared several times under one name; no other
  // memory may reuse a name.
  if (hasMemoryNamed(cCodePage, name) || hasMemoryNamed(cDataBanks, name) ||
      hasMemoryNamed(cAccessBanks, name) ||
      (!isShareBank && hasMemoryNamed(cShareBanks, name))) {
    error = "duplicate definition of memory '" + name + "' ";
    return 0;
  }
  return 1;
}

// Code pages are checked only against earlier code pages.
int Linker::checkCodePageOverlap(const Memory &memory,
                                 std::string &error) const {
  return findOverlap(cCodePage, memory, error) ? 0 : 1;
}

// The short-circuit stops at the first list with an overlap, so the message names a DATABANK
// before a SHAREBANK or ACCESSBANK.
int Linker::checkBankOverlap(const Memory &memory, std::string &error) const {
  // Banks are compared with banks only: program and data memory are
  // separate address spaces.
  return findOverlap(cDataBanks, memory, error) ||
                 findOverlap(cShareBanks, memory, error) ||
                 findOverlap(cAccessBanks, memory, error)
             ? 0
             : 1;
}

// The name is checked before overlap, so a memory that has both faults reports the duplicate name.
// Nothing is stored when either check fails.
int Linker::addCodePage(const Memory &memory, std::string &error) {
  if (!checkDuplicateMemory(memory.getName(), 0, error) ||
      !checkCodePageOverlap(memory, error))
    return 0;
  cCodePage.push_back(memory);
  return 1;
}

int Linker::addDataBank(const Memory &memory, std::string &error) {
  if (!checkDuplicateMemory(memory.getName(), 0, error) ||
      !checkBankOverlap(memory, error))
    return 0;
  cDataBanks.push_back(memory);
  return 1;
}

// Earlier declarations of the same SHAREBANK are already in cShareBanks, so the overlap check
// keeps its mirrors at disjoint addresses. Example: 0x10-0x1F followed by 0x90-0x9F passes, but
// 0x90-0xA0 fails on length (17 against 16).
int Linker::addShareBank(const Memory &memory, std::string &error) {
  if (!checkDuplicateMemory(memory.getName(), 1, error) ||
      !checkBankOverlap(memory, error))
    return 0;
  // Every declaration of one shared bank mirrors the same bytes, so all
  // must be equally long.
  if (std::any_of(cShareBanks.begin(), cShareBanks.end(), [&](const Memory &m) {
        return m.getName() == memory.getName() && m.size() != memory.size();
      })) {
    error = "inconsistent length definitions of SHAREBANK '" +
            memory.getName() + "' ";
    return 0;
  }
  cShareBanks.push_back(memory);
  return 1;
}

int Linker::addAccessBank(const Memory &memory, std::string &error) {
  if (!checkDuplicateMemory(memory.getName(), 0, error) ||
      !checkBankOverlap(memory, error))
    return 0;
  cAccessBanks.push_back(memory);
  return 1;
}

namespace {

// Code pages are left out, so a run memory or stack cannot name a code page.
bool isDataMemoryName(const Linker &linker, const std::string &name) {
  return hasMemoryNamed(linker.cDataBanks, name) ||
         hasMemoryNamed(linker.cShareBanks, name) ||
         hasMemoryNamed(linker.cAccessBanks, name);
}

} // namespace

// The checks run in order: duplicate name, then load memory, then run memory. An empty memory name
// skips its check. Memories are looked up as declared so far, so they must come before the
// sections that name them, and the section and its name are stored only once every check passes.
int Linker::addSection(const SectionDesc &section, std::string &error) {
  const std::string name = section.getName();
  if (cSectionNames.count(name) != 0) {
    error = "duplicate definitions of SECTION '" + name + "' ";
    return 0;
  }
  const std::string rom = section.getLoadMemory();
  if (!rom.empty() && !hasMemoryNamed(cCodePage, rom)) {
    error = "undefined CODEPAGE '" + rom + "' for SECTION '" + name + "' ";
    return 0;
  }
  const std::string ram = section.getRunMemory();
  if (!ram.empty() && !isDataMemoryName(*this, ram)) {
    error = "undefined DATABANK/SHAREBANK '" + ram + "' for SECTION '" + name +
            "' ";
    return 0;
  }
  cSectionDesc.push_back(section);
  cSectionNames.insert(name);
  return 1;
}

// The flag is set only on success, so after a failed STACK declaration a later one is still
// accepted.
int Linker::setStack(const StackDesc &stack, std::string &error) {
  if (cStackDescSet) {
    error = "multiple STACK definitions ";
    return 0;
  }
  const std::string ram = stack.getRunMemory();
  if (!ram.empty() && !isDataMemoryName(*this, ram)) {
    error = "undefined DATABANK/SHAREBANK '" + ram + "' for STACK. ";
    return 0;
  }
  cStackDesc = stack;
  cStackDescSet = 1;
  return 1;
}

// No checks are made; repeats are kept and error is left untouched.
int Linker::addLibPath(const std::string &dir, std::string & /*error*/) {
  cLibPath.push_back(dir);
  return 1;
}

// Later calls simply overwrite the value, with no repeat check.
int Linker::setStrip(int strip, std::string & /*error*/) {
  cStrip = strip;
  return 1;
}
