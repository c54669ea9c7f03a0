// The in-memory model of one COD debug file: directories, the code image in
// 512-byte slices and the tables a debugger reads. preWrite numbers every
// block of the future file; write packs the tables and writes them in the
// same order, so each directory pointer names the right block.
#pragma once

#include "cod/CodRecords.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class SafeOutputFile;

class Cod {
public:
  // A directory covers 64 KB of code byte addresses in 128 slices.
  static constexpr int SlicesPerDirectory = 128;
  // Block numbers are 16-bit.
  static constexpr std::uint32_t MaxBlockCount = 0x10000;

  Cod();
  virtual ~Cod() = default;

  // Appends a directory with its empty per-directory tables; HighAddr is
  // the directory's own index.
  void appendDirectory();

  void preWrite();
  int write();

  // Writes the blocks one after the other; 0 after a reported error.
  int writeBlockList(SafeOutputFile &file, const std::string &name,
                     const std::vector<Block> &blocks, const std::string &kind);
  // Each packs its table into out (cleared first), or only counts the
  // blocks when out is null, and gives the block count: preWrite numbers
  // the blocks with the same rules that write fills them with.
  std::uint32_t packCodeBlocks(const std::map<int, Block> &slices,
                               std::vector<Block> *out) const;
  // The symbol tables are virtual for a maker that keeps the symbols in a
  // form of its own rather than in the lists below.
  virtual std::uint32_t packSymbols(std::vector<Block> *out) const;
  std::uint32_t packSourceNames(std::vector<Block> *out) const;
  std::uint32_t packLineInfo(const std::vector<LineInfo> &records,
                             std::vector<Block> *out) const;
  std::uint32_t packMemoryMap(const std::vector<MemoryMap> &records,
                              std::vector<Block> *out) const;
  std::uint32_t packLocalGroups(std::vector<Block> *out) const;
  virtual std::uint32_t packLongSymbols(std::vector<Block> *out) const;
  std::uint32_t packDebugMsgs(std::vector<Block> *out) const;

  // The name write() creates: cCodFileName when set, else directory 0's
  // Source text.
  std::string codFileName() const;

  std::vector<Directory> DirectoryTable;
  std::vector<Symbol> SymbolList;
  std::vector<SourceName> SourceNameList;
  std::vector<std::vector<LineInfo>> LineInfoTable;
  std::vector<std::vector<MemoryMap>> MemoryMapList;
  std::vector<LongSymbol> LongSymbolList;
  std::list<LocalGroup> LocalGroupList;
  std::list<DebugMsg> DebugMsgList;
  std::vector<std::map<int, Block>> RawDataMap;

  // The full output name; the Source field may hold only its first 63
  // characters.
  std::string cCodFileName;
  // Blocks numbered by preWrite, directories included.
  std::uint32_t cBlockCount = 0;

private:
  // The most blocks one packed list holds, set by preWrite: write takes
  // the list's memory once.
  std::uint32_t cLargestTable = 0;

  int writeDirectories(SafeOutputFile &file, const std::string &name);
  int writeTables(SafeOutputFile &file, const std::string &name);
  void stampDateAndTime();
};
