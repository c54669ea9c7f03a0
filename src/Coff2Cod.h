// Turns a linked COFF file into the COD model and writes the listing file
// beside it. The listing also feeds the COD file's line information, so
// without a listing the COD file has none.
#pragma once

#include "Coff.h"
#include "SourceFiles.h"
#include "cod/Cod.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SafeOutputFile;

// The bytes of a section's contents, held by the Coff being converted;
// null for none, and for zero-filled contents, which read as 0 all the
// same.
struct SectionBytes {
  const std::uint8_t *bytes = nullptr;
  std::uint32_t size = 0;
};

// One COFF line-number entry of a code section, as read, with the section
// it belongs to (held by the Coff being converted).
class LstLine {
public:
  std::string_view secName;
  std::uint32_t sectionAddress = 0; // s_paddr of the section's header
  SectionBytes contents;
  std::uint32_t l_srcndx = 0;
  std::uint16_t l_lnno = 0;
  std::uint32_t l_paddr = 0; // program address, in address units
  std::uint16_t l_flags = 0;
  std::uint32_t l_fcnndx = 0;
};

class Coff2Cod : public Cod {
public:
  // Include nesting the listing follows; deeper files are left out.
  static constexpr int MaxIncludeDepth = 256;

  Coff2Cod();
  ~Coff2Cod() override;

  // This object, or null after an error report.
  Coff2Cod *convert(const Coff &coff, int pageLength, int noListing);

  void buildLineMap(const Coff &coff);
  void createDirectory(const Coff &coff);
  int createRawDataAndMemoryMap(const Coff &coff);
  int createSourceFileInfo(const Coff &coff);
  void createSymbols(const Coff &coff);

  // The listing (Listing.cpp). The symbol position moves forward through
  // the symbol table as source files are listed.
  int createListFile(const Coff &coff);
  int doNextFile(const Coff &coff, std::uint32_t &position);
  int findNextFile(const Coff &coff, std::uint32_t &position);
  int findEndOfFile(const Coff &coff, std::uint32_t &position);
  bool hasInclude(const Coff &coff, std::uint32_t position, int line);
  void checkListDirective(const Coff &coff, std::uint32_t position, int line);
  void writePageHeader(int firstPage);
  void nextListLine();

  int cListOn = 1;
  int cPageLength = 0; // rows a page; 0 is one page
  int cLineCount = 0;  // listing rows written so far
  std::string cSrcLine;
  std::string cLstRow;
  SafeOutputFile *cLstFile = nullptr; // open only inside createListFile
  // Symbol index of each ".file" symbol and its source-name record
  // number, by ascending index.
  std::vector<std::pair<std::uint32_t, int>> cSourceNum;
  // Every entry, ordered by l_srcndx, then l_lnno, then file order; the
  // entries of one source line are one run (see lineEntries).
  std::vector<LstLine> cLine;

  // Both symbol tables are packed from the converter's own list of the
  // listed symbols (cListed); the model's symbol lists stay empty.
  std::uint32_t packSymbols(std::vector<Block> *out) const override;
  std::uint32_t packLongSymbols(std::vector<Block> *out) const override;

private:
  // A symbol both symbol tables list: its name, viewed in the Coff, cut to
  // what a long symbol holds.
  struct ListedSymbol {
    const char *name;
    std::uint32_t value;
    std::uint8_t nameLength;
    std::uint8_t type;
  };

  // What a symbol-table entry means to the listing's scans; Unknown until
  // a scan first meets it and looks its name up.
  enum class ScanKind : std::uint8_t {
    Unknown,
    Other,
    File,
    Eof,
    List,
    NoList
  };
  // The symbols from a position up to the next ".file" or ".eof": where
  // that boundary is and the first ".list"/".nolist" of each line.
  struct ScanRegion {
    bool valid = false;
    std::uint32_t position = 0;
    std::uint32_t boundary = 0; // index of the ".file"/".eof", or none
    bool hasBoundary = false;
    std::map<std::uint32_t, int> listSwitch; // line -> new cListOn
  };

  // The process-wide facts the steps share, from the optional header.
  void setProcessor(const Coff &coff);
  std::uint32_t unitBytes() const { return cUnitBytes; }
  // The source-name record number of a ".file" symbol, or null.
  const int *sourceNumber(std::uint32_t index) const;
  bool isListedSymbol(const Coff &coff, std::size_t index) const;
  // Whether each section number names a code or romdata section.
  std::vector<bool> programMemorySections(const Coff &coff) const;
  // The run of cLine entries of one source line.
  std::pair<const LstLine *, const LstLine *> lineEntries(std::uint32_t fileKey,
                                                          int line) const;

  // The entry's scan kind, its name looked up when first asked for.
  ScanKind scanKind(const Coff &coff, std::uint32_t index);
  ScanKind scanKindOf(std::string_view name, std::uint32_t index) const;
  std::uint32_t scanEnd() const;
  const ScanRegion &regionAt(const Coff &coff, std::uint32_t position);
  void listSourceFile(const Coff &coff, std::uint32_t &position,
                      std::uint32_t fileKey, const std::string &fileName,
                      const FileBytes &source);
  std::string disassembly(std::uint32_t address, std::uint16_t word,
                          std::uint16_t nextWord, std::uint8_t &wordsPending);
  void writeRows(std::uint32_t fileKey, int sourceNum, int line,
                 const std::string &fileName, std::uint8_t &wordsPending);
  void writeCodeRow(const LstLine &entry, int sourceNum, int line,
                    bool firstOfLine, const std::string &fileName,
                    std::uint8_t &wordsPending);
  void writeListText(const std::string &text);
  void warnLeftOut(const char *before, const std::string &name,
                   const char *after);
  void addLineInfo(std::size_t directory, const LineInfo &record);

  std::uint8_t cProcessor = 0;
  std::uint8_t cFamily = 0;
  std::uint32_t cUnitBytes = 2;
  std::vector<ScanKind> cScanKind;
  ScanRegion cRegion;
  bool cLineMapBuilt = false;
  SourceFiles cSources;
  int cIncludeDepth = 0;
  std::vector<ListedSymbol> cListed; // in symbol-table order
  std::string cWarning;              // the text warnLeftOut builds
  std::string cListTime; // first page header's time, used on every page
};
