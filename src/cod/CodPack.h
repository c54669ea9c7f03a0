// Packs records into 512-byte blocks. With an output list the blocks are
// filled; without one only counted, by the very same placing rules, so the
// numbering of the blocks and the written file can never disagree.
#pragma once

#include "cod/CodRecords.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

class BlockPacker {
public:
  // Appends the blocks to out (cleared first); null only counts them.
  explicit BlockPacker(std::vector<Block> *out) : cOut(out) {
    if (cOut != nullptr)
      cOut->clear();
  }

  // Where the next record goes, starting a new block when it does not fit;
  // null when only counting. Fixed-size records may fill a block to its
  // last byte; variable-size ones leave at least that byte zero.
  // Inline: a table of tens of thousands of records places each one.
  std::uint8_t *placeFixed(std::size_t sizeInBytes) {
    return place(sizeInBytes, CodBlockSize);
  }
  // A variable-size record must end on or before byte 510 so that a zero
  // length byte after the last record always ends the block for a reader.
  std::uint8_t *placeVariable(std::size_t sizeInBytes) {
    return place(sizeInBytes, CodBlockSize - 1);
  }

  // The blocks started so far; an empty table takes none.
  std::uint32_t blockCount() const { return cBlockCount; }

private:
  std::uint8_t *place(std::size_t sizeInBytes, std::size_t limitInBytes) {
    if (sizeInBytes > limitInBytes)
      tooLarge();
    if (cBlockCount == 0 || cOffset + sizeInBytes > limitInBytes) {
      ++cBlockCount;
      cOffset = 0;
      if (cOut != nullptr)
        cOut->emplace_back(); // zero-filled
    }
    std::uint8_t *at =
        cOut != nullptr ? cOut->back().cBytes.data() + cOffset : nullptr;
    cOffset += sizeInBytes;
    return at;
  }
  [[noreturn]] static void tooLarge();

  std::vector<Block> *cOut;
  std::size_t cOffset = 0;
  std::uint32_t cBlockCount = 0;
};

// The table packers, for any sequence of records: fixed-size records,
// variable-size ones and local groups (a header slot, then the symbols).
template <class Records>
std::uint32_t packFixedRecords(const Records &records, BlockPacker &packer) {
  using Record = typename Records::value_type;
  for (const Record &record : records)
    if (std::uint8_t *at = packer.placeFixed(Record::SizeInBytes))
      record.serialize(at);
  return packer.blockCount();
}

template <class Records>
std::uint32_t packVariableRecords(const Records &records, BlockPacker &packer) {
  for (const auto &record : records)
    if (std::uint8_t *at = packer.placeVariable(record.sizeInBytes()))
      record.serialize(at);
  return packer.blockCount();
}

std::uint32_t packLocalGroupRecords(const std::list<LocalGroup> &groups,
                                    BlockPacker &packer);
