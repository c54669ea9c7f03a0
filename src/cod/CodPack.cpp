// The COD tables packed into 512-byte blocks. Cod::preWrite counts with
// the same functions that Cod::write packs with.
#include "cod/CodPack.h"

#include "Assert.h"
#include "cod/Cod.h"

// No record is larger than a block; the check stays in every build.
void BlockPacker::tooLarge() {
  // Declared noreturn in BlockPacker, so place never goes on to hand out room for a record larger
  // than its limit; a fixed record over 512 bytes or a variable one over 511 ends here.
  assertionFailed("sizeInBytes <= limitInBytes", "cod", __LINE__);
}

// The header slot and each symbol are placed as separate 16-byte fixed records in the one packer,
// so a group may run on into the next block; 32 slots fill a block, so a group of 40 symbols takes
// its header plus 31 symbols in one block and 9 symbols in the next.
std::uint32_t packLocalGroupRecords(const std::list<LocalGroup> &groups,
                                    BlockPacker &packer) {
  for (const LocalGroup &group : groups) {
    if (std::uint8_t *at = packer.placeFixed(LocalGroup::SlotSizeInBytes))
      group.serializeHeader(at);
    for (const Symbol &symbol : group.Symbols)
      if (std::uint8_t *at = packer.placeFixed(Symbol::SizeInBytes))
        symbol.serialize(at);
  }
  return packer.blockCount();
}

// Code slices are already whole blocks and are copied as they are; the map iterates in key order,
// and only slices present in the map take a block, so the count is simply the map's size.
std::uint32_t Cod::packCodeBlocks(const std::map<int, Block> &slices,
                                  std::vector<Block> *out) const {
  if (out != nullptr) {
    out->clear();
    for (const auto &slice : slices) // ascending slice index
      out->push_back(slice.second);
  }
  return static_cast<std::uint32_t>(slices.size());
}

// Every table packer makes a fresh BlockPacker, which clears out when it is given, so packing the
// same table twice never appends.
std::uint32_t Cod::packSymbols(std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packFixedRecords(SymbolList, packer);
}

std::uint32_t Cod::packSourceNames(std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packFixedRecords(SourceNameList, packer);
}

std::uint32_t Cod::packLineInfo(const std::vector<LineInfo> &records,
                                std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packFixedRecords(records, packer);
}

std::uint32_t Cod::packMemoryMap(const std::vector<MemoryMap> &records,
                                 std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packFixedRecords(records, packer);
}

std::uint32_t Cod::packLocalGroups(std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packLocalGroupRecords(LocalGroupList, packer);
}

std::uint32_t Cod::packLongSymbols(std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packVariableRecords(LongSymbolList, packer);
}

std::uint32_t Cod::packDebugMsgs(std::vector<Block> *out) const {
  BlockPacker packer(out);
  return packVariableRecords(DebugMsgList, packer);
}
