// The error map file: written right after allocation, whether it succeeded
// or not, so a failed link leaves the allocation tables as far as they got.
// A map file written in place gets it only when the link fails.
#include "Linker.h"

#include "Banner.h"
#include "MapFile.h"
#include "SafeFile.h"

std::string Linker::errorMapText(const std::string &timeText) const {
  std::string out = linkerBanner();
  out += "\nLinker Error Map File - Created ";
  out += timeText;
  out += "\n*Warning* - This is only a partial map file due to a link time "
         "error.\n"
         "   Only sections which were allocated prior to the error are shown "
         "below.\n\n";
  const std::pair<const char *, const std::list<Memory> *> tables[] = {
      {"CODEPAGES:", &cCodePage},
      {"SHAREBANKS:", &cShareBanks},
      {"DATABANKS:", &cDataBanks},
      {"ACCESSBANKS:", &cAccessBanks}};
  for (const auto &table : tables) {
    out += table.first;
    out += '\n';
    for (const Memory &memory : *table.second) // the header once
      memory.appendAllocation(out, &memory == &table.second->front() ? 1 : 0);
    out += '\n';
  }
  return out;
}

int Linker::writeErrorMapFile() {
  if (cMapFile.empty())
    return 1;
  return writeOutputAtomically(
      cMapFile, "Linker::writeErrorMapFile()",
      "Could not open map file '" + cMapFile + "' for writing.",
      "Could not write map file '" + cMapFile + "'.",
      [&](SafeOutputFile &file) {
        file.write(errorMapText(mapFileTime())); // a failure shows at commit
        return true;
      });
}
