// A Linker put directly into the state a phase starts from: processor,
// memories, per-section records as the input checks leave them, sections
// placed and loaded, and inputs built with the test object builder.
#pragma once

#include "CoffBuilder.h"
#include "linker/Linker.h"
#include "mgproc/Processor.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class LinkerSetup {
public:
  // Processor ids of one member of each family.
  static constexpr ProcessorId kTrellId = 1;   // 14-bit words
  static constexpr ProcessorId kBraskId = 95;  // 16-bit words
  static constexpr ProcessorId kVeskId = 106;  // 12-bit words
  static constexpr ProcessorId kQuolmId = 140; // bytes

  void useProcessor(ProcessorId id);
  // A fresh Linker in place: it cannot be assigned.
  void reset();

  Memory &codePage(const std::string &name, std::uint32_t startLoc,
                   std::uint32_t endLoc, const std::string &fill = "",
                   int isProtected = 0);
  Memory &bank(std::list<Memory> &list, const std::string &name,
               std::uint32_t startLoc, std::uint32_t endLoc,
               int isProtected = 0);
  Memory &dataBank(const std::string &name, std::uint32_t startLoc,
                   std::uint32_t endLoc);

  // Declares a merged section as the input checks would, and an absolute
  // one with its start.
  void section(const std::string &name, std::uint8_t type,
               std::uint32_t sizeInBytes, std::uint32_t flags = 0);
  void absolute(const std::string &name, std::uint8_t type,
                std::uint32_t startLoc, std::uint32_t sizeInBytes);
  void directive(const std::string &name, const std::string &rom,
                 const std::string &ram = "");
  // Places a declared section (or image, ".cinit", ".stack") in memory.
  void place(Memory &memory, const std::string &name, std::uint32_t sizeInBytes,
             int isOverlay = 0);
  void placeAt(Memory &memory, const std::string &name, std::uint32_t startLoc,
               std::uint32_t sizeInBytes);

  void addInput(const CoffBuilder &builder, const std::string &fileName);
  // Adds an input and folds its sections into the per-section records the
  // way the section checks do.
  void input(const std::string &fileName, const CoffBuilder &builder);
  void input(const std::string &fileName, const Coff &object);
  // Records every input's pieces as the section loader does.
  void loadAll();

  // What the processor check does before allocation, then allocation.
  int map();
  // Allocation, loading and the initialisation table.
  int mapAndLoad();
  // Relocation, string tables and externals, as the link run calls them.
  int resolve();
  // The output phases in the order of the link run.
  void buildOutput();

  const syment &symbolOf(InputIndex input, const std::string &name);
  std::string memoryOf(const std::string &name);
  std::uint32_t startOf(const std::string &name);
  const Data &outputData(const std::string &name);
  std::vector<std::uint8_t> outputBytes(const std::string &name);

  Linker linker;
  std::string error;
};

std::vector<std::uint8_t> bytesOf(const Data &data);
