/*
 * Answers each per-processor query from the processorTable row that an id selects, and answers the
 * memory-geometry queries from a four-entry array indexed by the row's family. row checks that the
 * id lies in 1..lastProcessorId, and geometry checks that the family lies in Trell..Quolm, before
 * either indexes; both stop through ORV_FAIL otherwise. Ids are table indexes plus one, so the
 * code and name lookups scan the table in order and turn the first matching index back into an id.
 */
#include "mgproc/Processor.h"

#include "Assert.h"
#include "TextUtil.h"
#include "mgproc/ProcessorTable.h"

namespace {

// What every processor of one family shares.
struct FamilyGeometry {
  uint32_t cAddrUnitBits;
  uint32_t cPageSize; // address units
  uint32_t cBankSize; // bytes
  uint32_t cProgAddrMask;
  uint32_t cDataAddrMask;
  // Shift and mask match the bank size: for Trell, 0x80 is 1 << 7 and the mask is 0x7F.
  uint32_t cBankShift;
  uint32_t cBankOffsetMask;
};

// By family number less one.
const FamilyGeometry kFamilyGeometry[] = {
    {14, 0x800, 0x80, 0x1FFF, 0x1FF, 7, 0x7F},      // Trell
    {16, 0x2000, 0x100, 0xFFFF, 0xFFF, 8, 0xFF},    // Brask
    {12, 0x200, 0x20, 0x7FF, 0x7F, 5, 0x1F},        // Vesk
    {8, 0x200000, 0x100, 0x1FFFFF, 0xFFF, 8, 0xFF}, // Quolm
};

const ProcessorRow &row(ProcessorId id) {
  if (id < 1 || id > lastProcessorId)
    ORV_FAIL("mgproc");
  return processorTable[id - 1];
}

const FamilyGeometry &geometry(ProcessorId id) {
  const ProcessorFamily family = row(id).cFamily;
  if (family < Trell || family > Quolm)
    ORV_FAIL("mgproc");
  return kFamilyGeometry[family - 1];
}

// Index into processorTable, or -1.
int findCode(uint16_t deviceCode) {
  // A linear scan, so when two rows share a code the lower id wins.
  for (int i = 0; i < lastProcessorId; ++i)
    if (processorTable[i].cCode == deviceCode)
      return i;
  return -1;
}

} // namespace

ProcessorFamily procFamily(ProcessorId id) { return row(id).cFamily; }

const char *procName(ProcessorId id) { return row(id).cName; }

uint16_t procCode(ProcessorId id) { return row(id).cCode; }

ProcessorId procFromCode(uint16_t deviceCode) {
  int index = findCode(deviceCode);
  if (index < 0)
    ORV_FAIL("mgproc");
  // Index 0 becomes id 1.
  return ProcessorId(index + 1);
}

bool isKnownProcCode(uint16_t deviceCode) { return findCode(deviceCode) >= 0; }

bool procFromName(const char *name, ProcessorId *id) {
  ORV_ASSERT(id != nullptr, "mgproc");
  if (name == nullptr)
    return false;
  for (int i = 0; i < lastProcessorId; ++i) {
    // The first matching row wins, so duplicate names resolve to the lowest id.
    if (equalsIgnoringCase(name, processorTable[i].cName)) {
      *id = ProcessorId(i + 1);
      return true;
    }
  }
  return false;
}

uint32_t bankOf(ProcessorId id, uint32_t dataAddr) {
  // Trell address 0x1A5 (421) gives bank 3, because 421 >> 7 is 3; bankOffset gives 0x25 (37).
  return dataAddr >> geometry(id).cBankShift;
}

uint32_t bankOffset(ProcessorId id, uint32_t dataAddr) {
  return dataAddr & geometry(id).cBankOffsetMask;
}

bool isGpr(ProcessorId id, uint32_t dataAddr) {
  const ProcessorRow &r = row(id);
  // Quolm answers true before cFirstGpr is read, for any address.
  if (r.cFamily == Quolm)
    return true;
  // Only the offset inside the bank is compared, so the same offset gives the same answer in every
  // bank.
  return bankOffset(id, dataAddr) >= r.cFirstGpr;
}

uint32_t addrUnitBits(ProcessorId id) { return geometry(id).cAddrUnitBits; }

uint32_t dataWidthBits(ProcessorId id) {
  // Called only so that an invalid id still fails; the width is the same for every processor.
  row(id);
  return 8;
}

uint32_t progPageCount(ProcessorId id) { return row(id).cPageCount; }

uint32_t progMemSize(ProcessorId id) { return row(id).cProgMemSize; }

uint32_t pageSize(ProcessorId id) { return geometry(id).cPageSize; }

uint32_t dataBankCount(ProcessorId id) { return row(id).cBankCount; }

uint32_t dataMemSize(ProcessorId id) { return row(id).cDataMemSize; }

uint32_t bankSize(ProcessorId id) { return geometry(id).cBankSize; }

uint32_t progAddrMask(ProcessorId id) { return geometry(id).cProgAddrMask; }

uint32_t dataAddrMask(ProcessorId id) { return geometry(id).cDataAddrMask; }
