// The linker: every setting of a link, every piece of link state, and the
// link run that takes the inputs through the phases in a fixed order.
//
// Settings arrive only while the command line and the linker command files
// are parsed, through the thirteen virtual setting operations. Each phase
// then reads what earlier phases filled and fills its own members. Phases
// return 1, or 0 with an error text; a phase that reported its problem
// itself through the message module leaves the text empty.
//
// Per-input state is keyed by the input's position in cCoff (an InputIndex),
// never by a file name: two library members may carry one name.
#pragma once

#include "Archive.h"
#include "Coff.h"
#include "CoffRecords.h"
#include "Data.h"
#include "SectionDesc.h"
#include "StackDesc.h"
#include "memtarg/Memory.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The program-memory image of an idata section: its name with "_i".
std::string initSectionName(const std::string &secName);
// An image name without its "_i"; any other name unchanged.
std::string baseSectionName(const std::string &name);

class Linker {
public:
  Linker();
  virtual ~Linker();
  Linker(const Linker &) = delete;
  Linker &operator=(const Linker &) = delete;

  // Link settings, called by the parser in the order of the input. Each
  // returns 1, or 0 with error filled in and the linker left unchanged.
  virtual int setMinHeapSize(std::uint32_t size, std::string &error);
  virtual int setMapFile(const std::string &name, std::string &error);
  virtual int setOutputFile(const std::string &name, std::string &error);
  virtual int addObjectFile(const std::string &name, std::string &error);
  virtual int addLibraryFile(const std::string &name, std::string &error);
  virtual int addCodePage(const Memory &memory, std::string &error);
  virtual int addDataBank(const Memory &memory, std::string &error);
  virtual int addShareBank(const Memory &memory, std::string &error);
  virtual int addAccessBank(const Memory &memory, std::string &error);
  virtual int addSection(const SectionDesc &section, std::string &error);
  virtual int setStack(const StackDesc &stack, std::string &error);
  virtual int addLibPath(const std::string &dir, std::string &error);
  virtual int setStrip(int strip, std::string &error);

  // Runs the link; 1 when the output file (and the map file, when one was
  // named) was written.
  int link(std::string &error);

  void print(std::ostream &out) const;

  // ---- Checks behind the memory settings ----
  int checkDuplicateMemory(const std::string &name, int isShareBank,
                           std::string &error) const;
  int checkCodePageOverlap(const Memory &memory, std::string &error) const;
  int checkBankOverlap(const Memory &memory, std::string &error) const;

  // Refuses an output or map file that would replace one of the files the
  // link reads (objects, libraries, command files); checked before any
  // input is read.
  int checkOutputsSpareInputs(std::string &error) const;

  // ---- Link phases, in the order the link run calls them ----
  // Loading inputs and importing library members.
  int loadObjectFiles(std::string &error);
  int loadLibraryFiles(std::string &error);
  int importLibraryMembers(std::string &error);
  // Input consistency checks.
  int checkProcessor(std::string &error);
  int mergeSections(std::string &error);
  int checkSectionAttributes(std::string &error);
  // Section allocation, stack and initialisation table.
  int mapSections(std::string &error);
  // A section (or image) mapSections places, as its trace lists it.
  struct Candidate;
  using Candidates = std::vector<Candidate>;
  // The allocators behind mapSections. Start in locations, length in
  // bytes; on success the section is entered in cScnMem.
  int allocateAbsAssigned(std::list<Memory> &memories,
                          const std::string &memName,
                          const std::string &secName, std::uint32_t startLoc,
                          std::uint32_t lengthInBytes, int isOverlay,
                          std::string &error);
  int allocateAbsUnassigned(std::list<Memory> &memories,
                            const std::string &secName, std::uint32_t startLoc,
                            std::uint32_t lengthInBytes, int isOverlay,
                            std::string &error);
  int allocateRelAssigned(std::list<Memory> &memories,
                          const std::string &memName,
                          const std::string &secName,
                          std::uint32_t lengthInBytes, int isOverlay,
                          std::string &error);
  int allocateRelUnassigned(std::list<Memory> &memories,
                            const std::string &secName,
                            std::uint32_t lengthInBytes, int isOverlay,
                            std::string &error);
  // Places the program-memory image ("_i") of an idata section.
  int allocateInitSection(const std::string &imageName, std::string &error);
  // Bytes of program memory that hold sizeInBytes bytes of initial data.
  std::uint32_t romImageSize(std::uint32_t sizeInBytes) const;
  int isStackAssigned() const;
  int allocateStack(std::string &error);
  int isInitTableAssigned() const;
  std::uint32_t initTableSize() const; // bytes
  int allocateInitTable(std::string &error);
  // Written whatever allocation returned; the result is not looked at.
  int writeErrorMapFile();
  // The error map file's text for the allocation as it stands.
  std::string errorMapText(const std::string &timeText) const;
  int loadSections(std::string &error);
  int buildInitTable(std::string &error);
  // Symbols, string tables and externals.
  // Where an allocated section lies: its memory and, once allocated there,
  // its range. Looked up per input piece by the phases after loading.
  struct Place {
    Memory *memory = nullptr;
    const Range *range = nullptr;
    std::uint8_t type = kScnTypeNone; // cScnType's; none when not merged
  };
  using PlaceIndex = std::unordered_map<std::string_view, Place>;
  // Indexes cScnMem for the phases that look sections up per input piece,
  // made once after loading: no phase before the output's holes adds a
  // section or a range.
  PlaceIndex buildPlaceIndex() const;
  // Per section of an input, in cScnNum order: its number, the amount its
  // symbols move by, and whether its line numbers move too (code).
  struct SectionDelta {
    int number;
    std::uint32_t delta;
    bool isCode;
  };
  using SectionDeltas = std::vector<SectionDelta>;
  // Fills deltas with every input's section deltas, by InputIndex, for
  // relocateLineInfo.
  int relocateSymbols(const PlaceIndex &places,
                      std::vector<SectionDeltas> &deltas, std::string &error);
  int relocateLineInfo(const std::vector<SectionDeltas> &deltas,
                       std::string &error);
  int mergeStringTbls(std::string &error);
  // Where one string of an input's table moves in the merged table.
  struct StringMove {
    std::uint32_t oldOffset; // in the input's table
    std::uint32_t newOffset; // in the merged table
    std::string_view text;   // the string, still in the input's table
  };
  // Rewrites one input's name offsets into the merged table; moves holds
  // every string of its table, in offset order. The input's strings then
  // answer at their merged offsets alone.
  int replaceStringTbl(Coff &coff, const StringMove *moves, std::size_t count);
  // An external symbol the linker defines itself, outside any section.
  static syment linkerSymbol(const std::string &name, std::uint32_t value);
  int buildExtSymDef(std::string &error);
  int resolveExternals(std::string &error);
  // Relocation patching.
  int verifyRelocations(std::string &error);
  int patchSections(const PlaceIndex &places, std::string &error);
  // Patches one relocation of an input section with the rules of cFamily.
  // loadStart is where the input's piece of the section lies (locations).
  int doPatch(std::uint32_t loadStart, Data &raw, const reloc &rel,
              const std::vector<syment> &symbols, const StringTable &strings,
              std::string &error);
  int doPatchTrell(Data &raw, const reloc &rel,
                   const std::vector<syment> &symbols, std::string &error);
  int doPatchBrask(Data &raw, const reloc &rel,
                   const std::vector<syment> &symbols, std::string &error);
  int doPatchVesk(Data &raw, const reloc &rel,
                  const std::vector<syment> &symbols, std::string &error);
  int doPatchQuolm(std::uint32_t loadStart, Data &raw, const reloc &rel,
                   const std::vector<syment> &symbols,
                   const StringTable &strings, std::string &error);
  // Output building.
  // The section names the output phases share, each with a number of its
  // own; made once, after the last input joined and every section was
  // merged and placed.
  struct SectionIds;
  SectionIds sectionIds() const;
  int buildOutputScnNum(const SectionIds &ids, std::string &error);
  int buildOutputSymbolTbl(std::string &error);
  int buildOutputRawData(const SectionIds &ids, const PlaceIndex &places,
                         std::string &error);
  // The program-memory images of the idata sections, the init table's
  // and the stack's contents.
  void addRomImages();
  int buildOutputLineInfo(const SectionIds &ids, std::string &error);
  int addInitSectionNames(std::string &error);
  int buildOutputScnHdrs(std::string &error);
  int buildOutputFileHdr(std::string &error);
  int buildOutputHoles(std::string &error);
  // Lays the output out, checks it and writes it to cOutputFile.
  int writeOutputFile(std::string &error);
  // Writes the map file cMapFile describing the written output.
  int writeMapFile(std::string &error);
  // Program-memory addresses of all code pages (locations).
  std::uint32_t programMemorySize() const;

  // ---- Output helpers ----
  // Bytes of one location of program (kProgramMemory) or data memory.
  std::uint16_t bytesPerLocation(std::uint8_t memType) const;
  // Program-memory image of initial data (the "_i" sections, ".cinit").
  Data romImage(const Data &bytes) const;
  // Start location of an allocated section in its memory.
  std::uint32_t outputSectionStart(const std::string &name) const;
  // One ".fill_<n>" section for the free locations [startLoc, endLoc].
  // 0 when the hole is too large for a section.
  int buildOutputHole(const Memory &memory, std::uint32_t startLoc,
                      std::uint32_t endLoc, const std::string &fill);

  // ---- Settings (filled while parsing) ----
  int cMinHeapSizeSet = 0;
  int cStackDescSet = 0;
  std::uint32_t cMinHeapSize = 32; // bytes; stored and printed only
  StackDesc cStackDesc;
  std::string cStackScnName = ".stack";
  std::string cMapFile;                // empty: no map file
  std::string cOutputFile;             // "a.out" when still empty at link time
  std::list<std::string> cObjectFile;  // in the order given
  std::list<std::string> cLibraryFile; // in the order given
  // Memories in declaration order. Never changed after parsing, so
  // pointers into them (cScnMem) stay valid.
  std::list<Memory> cCodePage;
  std::list<Memory> cDataBanks;
  std::list<Memory> cShareBanks;
  std::list<Memory> cAccessBanks;
  std::list<SectionDesc> cSectionDesc; // in declaration order
  std::list<std::string> cLibPath;
  int cStrip = 0;
  // The linker command files read, as the parser found them: inputs too,
  // which no output may replace.
  std::list<std::string> cCommandFile;

  // ---- Link state (filled by the phases) ----
  // Opened libraries in the order given. Declared before cCoff so that the
  // inputs are destroyed first.
  std::vector<std::unique_ptr<Archive>> cArchive;
  // Input objects, then imported library members, in load order; a
  // position in this list is the input's InputIndex.
  std::vector<std::unique_ptr<Coff>> cCoff;
  Coff cOutput; // the linked object being built
  std::uint16_t cRomWidthBits = 0;
  std::uint16_t cRamWidthBits = 0;
  std::uint8_t cProcessor = 0; // 0 until the processor check
  std::uint8_t cFamily = 0;    // 0 until the processor check
  // Per section name, merged over all inputs.
  std::map<std::string, std::uint32_t> cScnSize; // bytes
  std::map<std::string, std::uint8_t>
      cScnType; // 1 code 2 idata 3 udata 4 romdata
  std::map<std::string, int> cScnAbs;
  std::map<std::string, int> cScnShare;
  std::map<std::string, int> cScnOverlay;
  std::map<std::string, int> cScnAccess;
  std::map<std::string, std::uint32_t> cScnAbsStart; // locations
  std::map<std::string, std::uint32_t> cScnAbsSize;  // bytes
  // The memory that holds each allocated section; owns nothing.
  std::map<std::string, Memory *> cScnMem;
  // Index of each input's first symbol in the output symbol table.
  std::map<InputIndex, std::uint32_t> cSymIndexBase;
  // Every external definition by name; names and entries lie in the
  // inputs' symbol and string tables and in the three entries below.
  std::unordered_map<std::string_view, syment *> cExtSymDef;
  std::string cInitScnName = ".cinit";
  Data cInitTable;    // little-endian count, then the entries
  syment cInitSym;    // "_cinit"
  syment cStackSym;   // "_stack"
  syment cStkSizeSym; // "_stksize"
  int cFillCount = 0; // numbers the ".fill_" sections

private:
  // The phases from loading the sections into their places to writing the
  // output file.
  int linkAllocated(std::string &error);

  // Section merging: the size a piece adds (whole locations in program
  // memory), and the record of a name met first or again.
  std::uint32_t pieceSizeInBytes(const scnhdr &hdr, std::uint8_t type) const;
  // The merged record of one section name while the pieces are walked;
  // entered in the cScn* maps once, in name order, when the walk ends.
  struct MergedRecords {
    const std::string *name = nullptr;
    std::uint32_t size = 0; // bytes
    std::uint8_t type = 0;
    bool hasAttributes = false; // absolute to overlay are set
    int absolute = 0;
    int shared = 0;
    int access = 0;
    int overlay = 0;
    std::uint32_t absStart = 0; // absolute sections only
    std::uint32_t absSize = 0;
  };
  int mergeFirstPiece(const Coff &coff, const std::string &name,
                      const scnhdr &hdr, MergedRecords &merged,
                      std::string &error);
  int mergeNextPiece(MergedRecords &merged, const std::string &name,
                     const scnhdr &hdr, std::string &error);
  // Enters the records in the cScn* maps.
  void enterMergedRecords(std::vector<MergedRecords> &records);

  // The steps of mapSections; each fills placed with the sections it
  // places, in order, for the trace.
  int placeAbsoluteSections(Candidates &placed, std::string &error);
  int placeDirectedSections(Candidates &placed, std::string &error);
  // Every section and image no directive places, largest first.
  int placeOtherSections(Candidates &placed, std::string &error);
  std::list<Memory> &memoriesFor(const std::string &secName);
  std::string memoryNameFor(const std::string &secName);
  std::uint32_t alignmentFor(const std::string &secName) const;
  // The first SECTION directive of a name, or null.
  const SectionDesc *findDirective(const std::string &name);
  int loadPiece(InputIndex input, const std::string &secName, const scnhdr &hdr,
                Memory &memory, const Range &range, bool isAbsolute,
                std::string &error);
  // Where the input's piece of a section starts (locations).
  std::uint32_t loadStartOf(const PlaceIndex &places, InputIndex input,
                            const std::string &secName) const;
  std::uint32_t loadStartOf(const Place &place, InputIndex input,
                            const std::string &secName) const;
  SectionDeltas sectionDeltas(InputIndex input, const PlaceIndex &places) const;

  // First directive per name, rebuilt when cSectionDesc changes size.
  std::map<std::string, const SectionDesc *> cDirectiveIndex;
  std::size_t cIndexedDirectives = static_cast<std::size_t>(-1);

  // The names of cObjectFile and cLibraryFile, for the repeat checks.
  std::set<std::string> cObjectFileNames;
  std::set<std::string> cLibraryFileNames;
  // The names of cSectionDesc, for the duplicate check.
  std::set<std::string> cSectionNames;
};

// The section names of the output phases, each numbered once: the merged
// names (cScnType's, in its order) first, then the images of initialised-
// data sections and any input section name that was not merged. Every
// input section is known by its name's number, so the phases count and
// deal by number instead of looking names up.
struct Linker::SectionIds {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Type of a name that is not merged.
  static constexpr std::uint8_t kNoType = 0xFF;
  std::vector<const std::string *> names; // by number
  std::vector<std::uint8_t> types;        // by number
  std::size_t merged = 0;                 // the numbers of cScnType's names
  std::vector<std::uint32_t> image;       // per merged name; kNone: none
  // Every input's sections in cScnNum order, input after input: input i's
  // are [firstOfInput[i], firstOfInput[i + 1]).
  std::vector<std::size_t> firstOfInput;
  std::vector<std::uint32_t> ofSection;
  // The numbers of the init table's and the stack's names; kNone: none.
  std::uint32_t initNumber = kNone;
  std::uint32_t stackNumber = kNone;
  std::deque<std::string> images; // the image names' texts
};
