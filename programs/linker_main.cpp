// _orvane: links object files and libraries under linker command files.
#include "Banner.h"
#include "Messages.h"
#include "Parser.h"
#include "SafeFile.h"
#include "Trace.h"
#include "linker/Linker.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Trace names switched on at level 1 when the "debug" trace is nonzero, so one switch enables
// every listed trace.
const char *const kDebugSwitches[] = {
    "Coff::preWrite",
    "Linker::mapSections",
    "Linker::allocateAbsAssigned",
    "Linker::allocateAbsUnassigned",
    "Linker::allocateRelUnassigned",
    "Linker::allocateRelAssigned",
    "Linker::relocateSymbols",
    "Linker::relocateLineInfo",
    "Coff::fixupAuxFcns",
    "Linker::mergeStringTbls",
    "Linker::replaceStringTbl",
    "Linker::importLibraryMembers",
    "Linker::buildExtSymDef",
    "Linker::resolveExternals",
    "Linker::print",
    "Linker::patchSections",
    "Linker::doPatchQuolm",
    "Linker::doPatchBrask",
    "Linker::doPatchVesk",
    "Linker::doPatchTrell",
    "Linker::doPatch",
    "Linker::buildOutputScnNum",
    "Linker::buildOutputSymbolTbl",
    "Linker::buildRawData",
    "Linker::buildOutputLineInfo",
    "Linker::buildOutputHole",
    "MapFile::write",
};

} // namespace

int main(int argc, char **argv) {
  traceSet("debug", 0);
  initProgramStreams();
  removeTemporariesOnSignals();
  // Read once here, and the same value governs the switch list, the argv echo and the final print.
  const bool debug = traceLevel("debug") != 0;
  if (debug)
    for (const char *name : kDebugSwitches)
      traceSet(name, 1);

  // Never destroyed: the program ends inside printSummaryAndExit.
  auto linker = std::make_unique<Linker>();
  auto parser = std::make_unique<Parser>();

  // The quiet switch is found by a pre-scan before the full parse, so the banner can be suppressed
  // before any other output.
  if (hasQuietSwitch(argc, argv))
    setQuiet(1);
  if (!isQuiet())
    std::cout << linkerBanner() << '\n' << noticeText() << '\n';
  if (debug)
    for (int i = 0; i < argc; ++i)
      std::printf("_orvane: argv[%d]='%s'\n", i, argv[i]);

  // The parser records the command-line settings into the linker.
  parser->parseCommandLine(argc, argv, *linker);
  // The command files that the parser collected become the linker's input.
  linker->cCommandFile = parser->commandFiles();

  std::string error;
  // A nonzero result means success; on failure, error may hold the text to report.
  const int linked = linker->link(error);
  // The model is printed in debug runs whether or not the link succeeded.
  if (debug)
    linker->print(std::cout);
  if (linked)
    printSummaryAndExit(0);
  // Only non-empty text is reported here; an empty string adds no message before the failing exit.
  if (!error.empty())
    report(MessageKind::Error, "main()", error, 0);
  printSummaryAndExit(1);
}
