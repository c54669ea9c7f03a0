// The link run: the phases in their fixed order. The first phase that
// fails ends the run; nothing is written before every phase succeeded,
// except the error map file right after allocation (or, for a map file
// written in place, once the link has failed).
#include "Linker.h"

#include "MapFile.h"
#include "SafeFile.h"

#include <filesystem>
#include <system_error>

namespace {

// Whether two names reach one file: the same text, or the same path once
// made absolute and resolved as far as it exists.
bool sameFile(const std::string &a, const std::string &b) {
  if (a == b)
    return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec)
    return false;
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec)
    return false;
  return pa.lexically_normal() == pb.lexically_normal();
}

} // namespace

int Linker::link(std::string &error) {
  if (cOutputFile.empty())
    cOutputFile = "a.out";
  // The map file would replace the output it describes.
  if (!cMapFile.empty() && sameFile(cMapFile, cOutputFile)) {
    error = "Map file and output file must differ: '" + cMapFile + "'.";
    return 0;
  }
  if (!checkOutputsSpareInputs(error))
    return 0;

  if (!loadObjectFiles(error) || !loadLibraryFiles(error) ||
      !importLibraryMembers(error))
    return 0;

  if (!checkProcessor(error) || !mergeSections(error) ||
      !checkSectionAttributes(error))
    return 0;

  // The error map is written whether allocation succeeded or not. A map
  // file that is not a regular file (a FIFO, a device) takes one map only:
  // it gets the error map when the link then fails, else the full map.
  const int mapped = mapSections(error);
  const bool mapWrittenOnce = !cMapFile.empty() && writtenInPlace(cMapFile);
  if (!mapWrittenOnce)
    writeErrorMapFile();
  if (!mapped || !linkAllocated(error)) {
    if (mapWrittenOnce)
      writeErrorMapFile();
    return 0;
  }
  if (!cMapFile.empty() && !writeMapFile(error))
    return 0;
  return 1;
}

int Linker::linkAllocated(std::string &error) {
  if (!loadSections(error) || !buildInitTable(error))
    return 0;

  const PlaceIndex places = buildPlaceIndex();
  std::vector<SectionDeltas> deltas;
  if (!relocateSymbols(places, deltas, error) ||
      !relocateLineInfo(deltas, error))
    return 0;
  // Its result does not stop the run.
  mergeStringTbls(error);
  if (!buildExtSymDef(error) || !resolveExternals(error))
    return 0;

  if (!verifyRelocations(error) || !patchSections(places, error))
    return 0;

  const SectionIds ids = sectionIds();
  if (!buildOutputScnNum(ids, error) || !buildOutputSymbolTbl(error) ||
      !buildOutputRawData(ids, places, error) ||
      !buildOutputLineInfo(ids, error) || !addInitSectionNames(error) ||
      !buildOutputScnHdrs(error) || !buildOutputFileHdr(error))
    return 0;
  // Fails only for a hole too large to be a section.
  return buildOutputHoles(error) && writeOutputFile(error) ? 1 : 0;
}

int Linker::writeOutputFile(std::string &error) {
  cOutput.preWrite();
  // The checker reports each problem itself.
  if (!cOutput.verify()) {
    error = "Internal Coff output file is corrupt.";
    return 0;
  }
  // A failed write is reported by the writer.
  return cOutput.write() ? 1 : 0;
}

std::uint32_t Linker::programMemorySize() const {
  std::uint32_t locations = 0;
  for (const Memory &page : cCodePage)
    locations += page.size();
  return locations;
}
