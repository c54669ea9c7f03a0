/*
 * Lays out and writes the file from tables kept per directory. preWrite must run first: it asks
 * each pack routine, given no list, how many blocks its table needs, numbers the blocks in file
 * order (directories from 0, then code, symbols, source names, line info, local groups, memory
 * maps, long symbols, debug messages), records each range in the directory blocks and stamps the
 * root with the date and time. write then sends the directories and the same tables, packed again
 * in that order, into a SafeOutputFile, and renames it over the target only when all of it went
 * out.
 */
#include "cod/Cod.h"

#include "Assert.h"
#include "Messages.h"
#include "SafeFile.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// With 512-byte blocks, the stream gathers 512 of them before it makes a system call.
constexpr std::size_t WriteBufferSizeInBytes = 256 * 1024;

// Blocks each table needs; lineInfo and memMap are totals over all directories.
struct BlockCounts {
  std::uint32_t directories = 0;
  std::uint32_t rawData = 0;
  std::uint32_t symbols = 0;
  std::uint32_t sourceNames = 0;
  std::uint32_t lineInfo = 0;
  std::uint32_t localGroups = 0;
  std::uint32_t memMap = 0;
  std::uint32_t longSymbols = 0;
  std::uint32_t debugMsgs = 0;
};

void traceCounts(const BlockCounts &counts) {
  std::cout << "Cod::preWrite()- dump of block mappings:\n"
            << "  numDirectoryBlock=" << counts.directories << '\n'
            << "  numRawDataBlock=" << counts.rawData << '\n'
            << "  numSymbolBlock=" << counts.symbols << '\n'
            << "  numSourceNameBlock=" << counts.sourceNames << '\n'
            << "  numLineInfoBlock=" << counts.lineInfo << '\n'
            << "  numLocalGroupBlock=" << counts.localGroups << '\n'
            << "  numMemMapBlock=" << counts.memMap << '\n'
            << "  numLongBlock=" << counts.longSymbols << '\n'
            << "  numDebugBlock=" << counts.debugMsgs << '\n'
            << '\n';
}

// Gives a table of `blocks` blocks the next numbers; both fields stay 0
// for an empty table. Numbers past the 16-bit range are caught by write().
void assignRange(std::uint32_t &counter, std::uint32_t blocks,
                 std::uint16_t &first, std::uint16_t &last) {
  // For example, counter 5 and 3 blocks give first 5, last 7 and a counter of 8.
  if (blocks == 0) {
    first = last = 0;
    return;
  }
  first = static_cast<std::uint16_t>(counter);
  last = static_cast<std::uint16_t>(counter + blocks - 1);
  counter += blocks;
}

} // namespace

Cod::Cod() = default;

void Cod::appendDirectory() {
  Directory directory;
  // HighAddr is the new directory's position, 0 for the root; the four lists grow together, which
  // preWrite asserts.
  directory.HighAddr = static_cast<std::uint16_t>(DirectoryTable.size());
  DirectoryTable.push_back(directory);
  LineInfoTable.emplace_back();
  MemoryMapList.emplace_back();
  RawDataMap.emplace_back();
}

std::string Cod::codFileName() const {
  if (!cCodFileName.empty())
    return cCodFileName;
  if (DirectoryTable.empty())
    return std::string();
  const Directory &root = DirectoryTable.front();
  std::size_t length = root.SourceLen;
  // Clamped to the field, so a length larger than Source cannot read past it.
  if (length > sizeof root.Source)
    length = sizeof root.Source;
  return std::string(root.Source, length);
}

void Cod::preWrite() {
  ORV_ASSERT(LineInfoTable.size() == DirectoryTable.size() &&
                 MemoryMapList.size() == DirectoryTable.size() &&
                 RawDataMap.size() == DirectoryTable.size(),
             "cod");
  BlockCounts counts;
  counts.directories = static_cast<std::uint32_t>(DirectoryTable.size());
  // Each pack call made with a null list only counts blocks here; writeTables makes the same calls
  // again to fill a list.
  for (const auto &slices : RawDataMap)
    counts.rawData += packCodeBlocks(slices, nullptr);
  counts.symbols = packSymbols(nullptr);
  counts.sourceNames = packSourceNames(nullptr);
  // Line info and memory maps are counted per directory, because each directory gets its own range
  // of them.
  std::vector<std::uint32_t> lineBlocks, memMapBlocks;
  for (const auto &records : LineInfoTable) {
    lineBlocks.push_back(packLineInfo(records, nullptr));
    counts.lineInfo += lineBlocks.back();
  }
  counts.localGroups = packLocalGroups(nullptr);
  for (const auto &records : MemoryMapList) {
    memMapBlocks.push_back(packMemoryMap(records, nullptr));
    counts.memMap += memMapBlocks.back();
  }
  counts.longSymbols = packLongSymbols(nullptr);
  counts.debugMsgs = packDebugMsgs(nullptr);
  if (traceLevel("Cod::preWrite") != 0)
    traceCounts(counts);

  // Directory blocks take numbers 0 to count-1, so table numbering starts at the directory count:
  // with 2 directories, the first code block is 2.
  std::uint32_t counter = counts.directories;
  // The largest block count of any one table; writeTables reserves its list to this size once.
  cLargestTable = 0;
  auto assign = [&](std::uint32_t blocks, std::uint16_t &first,
                    std::uint16_t &last) {
    assignRange(counter, blocks, first, last);
    cLargestTable = std::max(cLargestTable, blocks);
  };
  for (std::size_t d = 0; d < DirectoryTable.size(); ++d) {
    // Each slice gets one code block, numbered in directory order and stored in the slice's Index
    // entry.
    cLargestTable = std::max(cLargestTable,
                             static_cast<std::uint32_t>(RawDataMap[d].size()));
    for (const auto &slice : RawDataMap[d]) {
      ORV_ASSERT(slice.first >= 0 && slice.first < SlicesPerDirectory, "cod");
      DirectoryTable[d].Index[slice.first] =
          static_cast<std::uint16_t>(counter++);
    }
  }
  // Chains each directory to the next one; the last directory's NextDir is left unchanged.
  for (std::size_t d = 0; d + 1 < DirectoryTable.size(); ++d)
    DirectoryTable[d].NextDir = static_cast<std::uint16_t>(d + 1);
  // With no directories there is no root to hold ranges or the date, so only the count is kept.
  if (DirectoryTable.empty()) {
    cBlockCount = counter;
    return;
  }
  Directory &root = DirectoryTable.front();
  // These calls must run in the same order in which writeTables writes its tables, or the stored
  // ranges would name the wrong blocks.
  assign(counts.symbols, root.SymTab, root.SymEnd);
  assign(counts.sourceNames, root.NamTab, root.NamEnd);
  for (std::size_t d = 0; d < DirectoryTable.size(); ++d)
    assign(lineBlocks[d], DirectoryTable[d].LineTab, DirectoryTable[d].LineEnd);
  assign(counts.localGroups, root.LocalVars, root.LocalEnd);
  for (std::size_t d = 0; d < DirectoryTable.size(); ++d)
    assign(memMapBlocks[d], DirectoryTable[d].MemMapOfs,
           DirectoryTable[d].MemMapEnd);
  assign(counts.longSymbols, root.LSymTab, root.LSymEnd);
  assign(counts.debugMsgs, root.MessTab, root.MessEnd);
  cBlockCount = counter;
  stampDateAndTime();
}

void Cod::stampDateAndTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[81];
  // %b follows the locale's month names; the text is stored in the root's counted Date field.
  std::size_t length = std::strftime(text, sizeof text, "%d%b%y", &local);
  Directory &root = DirectoryTable.front();
  setCountedText(root.DateLen, root.Date, sizeof root.Date,
                 std::string(text, length));
  length = std::strftime(text, sizeof text, "%H%M", &local);
  // Stored as the decimal number HHMM: 14:05 becomes 1405.
  root.Time = static_cast<std::uint16_t>(
      std::strtoul(std::string(text, length).c_str(), nullptr, 10));
}

int Cod::write() {
  std::ostringstream message;
  const std::string name = codFileName();
  ORV_ASSERT(!DirectoryTable.empty(), "cod");
  // Block numbers are 16-bit: a larger file could not be addressed.
  if (cBlockCount > MaxBlockCount) {
    // This is checked before any file is opened, so a layout that is too large leaves the target
    // untouched.
    message << "Cod file '" << name << "' would need " << cBlockCount
            << " blocks; the format allows at most " << MaxBlockCount << ".";
    reportStream(MessageKind::Error, "Cod::write()", message, 0);
    return 0;
  }
  // Declared before the file, which uses it until it is closed.
  std::unique_ptr<char[]> buffer(new char[WriteBufferSizeInBytes]);
  SafeOutputFile file(name);
  if (!file.open()) {
    message << "Could not open Cod file '" << name << "' for writing.";
    reportStream(MessageKind::Error, "Cod::write()", message, 0);
    return 0;
  }
  // The file goes out in 512-byte blocks; a large buffer turns them into
  // few system calls.
  std::setvbuf(file.stream(), buffer.get(), _IOFBF, WriteBufferSizeInBytes);
  // Either writer reports its own failure and discards the file before it returns 0, so nothing
  // more is reported here.
  if (writeDirectories(file, name) == 0 || writeTables(file, name) == 0)
    return 0; // the temporary is dropped with `file`
  if (!file.commit()) {
    message << "Could not write Cod file '" << name << "'.";
    reportStream(MessageKind::Error, "Cod::write()", message, 0);
    return 0;
  }
  return 1;
}

int Cod::writeDirectories(SafeOutputFile &file, const std::string &name) {
  Block block;
  for (const Directory &directory : DirectoryTable) {
    // One Block is reused; each directory fills it and goes out as one block in table order, so
    // directory d lands at block d.
    directory.serialize(block.cBytes.data());
    if (!file.write(block.cBytes.data(), block.cBytes.size())) {
      std::ostringstream message;
      message << "Could not write directory in Cod file '" << name << "'.";
      reportStream(MessageKind::Error, "Cod::write()", message, 0);
      // The temporary is dropped at once; the destructor's later discard then finds nothing left
      // to remove.
      file.discard();
      return 0;
    }
  }
  return 1;
}

// Each table is packed just before it is written, in the order preWrite
// numbered the blocks. One list serves every table, so that its memory is
// taken once.
int Cod::writeTables(SafeOutputFile &file, const std::string &name) {
  std::vector<Block> blocks;
  // Reserved once, to the largest count preWrite found.
  blocks.reserve(cLargestTable);
  auto written = [&](const char *kind) {
    return writeBlockList(file, name, blocks, kind) != 0;
  };
  // Each directory's code blocks are packed and written on their own, in the order preWrite
  // numbered them.
  for (const auto &slices : RawDataMap) {
    packCodeBlocks(slices, &blocks);
    if (!written("code"))
      return 0;
  }
  packSymbols(&blocks);
  if (!written("symbol"))
    return 0;
  packSourceNames(&blocks);
  if (!written("source name"))
    return 0;
  for (const auto &records : LineInfoTable) {
    packLineInfo(records, &blocks);
    if (!written("line info"))
      return 0;
  }
  packLocalGroups(&blocks);
  if (!written("local group"))
    return 0;
  for (const auto &records : MemoryMapList) {
    packMemoryMap(records, &blocks);
    if (!written("memory map"))
      return 0;
  }
  packLongSymbols(&blocks);
  if (!written("long symbol"))
    return 0;
  packDebugMsgs(&blocks);
  return written("debug msg") ? 1 : 0;
}

int Cod::writeBlockList(SafeOutputFile &file, const std::string &name,
                        const std::vector<Block> &blocks,
                        const std::string &kind) {
  // The blocks lie back to back as bytes: the whole list goes out in one
  // write, which passes the stream's buffer by.
  static_assert(sizeof(Block) == CodBlockSize, "a Block is its bytes");
  // An empty table writes nothing and counts as written; a write that fails has already marked the
  // file as failed.
  if (blocks.empty() ||
      file.write(blocks.front().cBytes.data(), blocks.size() * CodBlockSize))
    return 1;
  std::ostringstream message;
  message << "Could not write " << kind << " block in Cod file '" << name
          << "'.";
  reportStream(MessageKind::Error, "Cod::writeBlockList()", message, 0);
  // Discarding closes the stream, so any later write is refused, and it removes the temporary.
  file.discard();
  return 0;
}
