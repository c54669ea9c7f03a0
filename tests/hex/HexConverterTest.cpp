// Black-box tests of pelmat: linked files built with the test object
// builder, the converter run in a temporary directory, its files compared
// byte for byte.
#include "CoffBuilder.h"
#include "HexRecords.h"
#include "ProcessRunner.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// The end-of-file record that closes every hex file in these tests.
const char kEnd[] = ":00000001FF\n";
// An extended linear address record for segment 0. The INHX32 format, including the default,
// writes it before any data; INHX8M and INHX8S do not.
const char kSegment0[] = ":020000040000FA\n";
// The tail of the normal report when no error is counted; the checks in quiet runs expect it to be
// absent.
const char kSummary[] = "Errors    : 0\n\n";
// The exact usage text expected on stderr when the command line has no usable shape.
const char kUsage[] =
    "Usage: pelmat [/a <hexformat>] [/r 0xBBBB-0xEEEE]... [/q] <coffFile>\n"
    "   where, <hexformat> is {INHX32, INHX8S, INHX8M} \n"
    "          0xBBBB is the beginning program memory address of a range to "
    "include\n"
    "          0xEEEE is the ending program memory address of a range to "
    "include\n"
    "   If no /r option is present, all rom sections will be included.\n\n";

// Fills byte i with i truncated to eight bits, so counts above 256 wrap: counting(40001) repeats
// 0x00..0xFF and ends at 0x40.
std::vector<std::uint8_t> counting(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// A linked file for a word-addressed processor (two bytes per address).
CoffBuilder linked() {
  CoffBuilder builder;
  builder.processor(0x2001, 16).fileFlags(kFileExecutable);
  return builder;
}

// Each test gets a fresh TempDir, and every run uses it as the working directory, so pelmat's
// output files land in cDir.
class Pelmat : public ::testing::Test {
protected:
  // pelmat is started with cDir as its working directory; the arguments are passed unchanged.
  ProcessResult run(const Words &args) {
    ProcessOptions options;
    options.workDir = cDir.path();
    return runProcess(programPath("pelmat"), args, options);
  }

  // Writes the object as prog.cof and converts it.
  ProcessResult convert(const CoffBuilder &builder, Words args) {
    // The object is written first and its relative name goes last, after any switches, as the
    // usage line orders them.
    builder.writeTo(cDir.file("prog.cof"));
    args.push_back("prog.cof");
    return run(args);
  }

  TempDir cDir;
};

// With 16-bit program memory, word address 0x10 becomes byte address 0x20. The 5 bytes are padded
// with one 0x00 to fill the last word, giving the 6-byte record.
TEST_F(Pelmat, PadsOddSectionAndPlacesItAtByteAddress) {
  ProcessResult result = convert(
      linked().section(".code", kScnTypeCode).at(0x10).bytes({1, 2, 3, 4, 5}),
      {});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  // Without /q, stdout carries the banner followed by the summary.
  EXPECT_EQ(result.out, "PELMAT 2.40.00, COFF to HEX File Converter\n"
                        "Copyright (c) 2026 The Orvane Toolchain Authors\n" +
                            std::string(kSummary));
  EXPECT_EQ(cDir.read("prog.hex"),
            kSegment0 + std::string(":06002000010203040500CB\n") + kEnd);
}

TEST_F(Pelmat, ByteAddressedOddSectionDoesNotPadOverItsNeighbour) {
  // Byte-addressed program memory: a 3-byte romdata section at 0x10 is
  // followed directly by code at 0x13; padding would put 0x00 at 0x13 too.
  CoffBuilder builder;
  // Width 8 makes each address one byte, so the section at 0x10 stays at byte 0x10. No padding is
  // added, and the two sections come out as separate 3- and 2-byte records.
  builder.processor(0x2001, 8).fileFlags(kFileExecutable);
  builder.section("a_data", kScnTypeRomdata).at(0x10).bytes({1, 2, 3});
  builder.section("b_code", kScnTypeCode).at(0x13).bytes({4, 5});
  ProcessResult result = convert(builder, {});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(cDir.read("prog.hex"), kSegment0 +
                                       std::string(":03001000010203E7\n"
                                                   ":020013000405E2\n") +
                                       kEnd);
}

// The files listed are the only output files expected for that format; any other candidate name
// must be absent.
struct FormatCase {
  const char *format; // nullptr: the default
  std::vector<std::pair<std::string, std::string>> files;
};

// Word 0x80 is byte 0x100 in INHX32 and INHX8M. INHX8S instead splits each word: low bytes
// 0x11,0x33 go to .hxl and high bytes 0x22,0x44 go to .hxh, both at address 0x0080.
TEST_F(Pelmat, WritesEachFormatExactly) {
  const std::string data = ":040100001122334451\n";
  // clang-format off
  const FormatCase cases[] = {
      {nullptr, {{"prog.hex", kSegment0 + data + kEnd}}},
      {"INHX32", {{"prog.hex", kSegment0 + data + kEnd}}},
      {"INHX8M", {{"prog.hex", data + kEnd}}},
      {"INHX8S", {{"prog.hxl", ":0200800011333A\n" + std::string(kEnd)}, {"prog.hxh", ":02008000224418\n" + std::string(kEnd)}}},
  };
  // clang-format on
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(c.format ? c.format : "default");
    // A separate output directory per case keeps an earlier case's files from satisfying the
    // existence checks.
    TempDir dir;
    Words args;
    if (c.format)
      args = {"/a", c.format};
    // The input is given by its full path in cDir while pelmat runs in dir. The output still lands
    // in dir, which shows it is written to the working directory.
    args.push_back(cDir.file("prog.cof"));
    linked()
        .section(".code", kScnTypeCode)
        .at(0x80)
        .bytes({0x11, 0x22, 0x33, 0x44})
        .writeTo(cDir.file("prog.cof"));
    ProcessOptions options;
    options.workDir = dir.path();
    // This test runs pelmat directly rather than through run(), because the working directory is
    // dir, not cDir.
    ProcessResult result = runProcess(programPath("pelmat"), args, options);
    EXPECT_EQ(result.exitCode, 0);
    for (const auto &file : c.files)
      EXPECT_EQ(dir.read(file.first), file.second) << file.first;
    // For each name pelmat could produce, existence must match exactly whether this format's case
    // lists it.
    for (const char *name : {"prog.hex", "prog.hxl", "prog.hxh"}) {
      bool expected = false;
      for (const auto &file : c.files)
        expected = expected || file.first == name;
      EXPECT_EQ(dir.exists(name), expected) << name;
    }
  }
}

// A section too large to stand in memory as text at once comes out as
// the records of one run, in every format.
TEST_F(Pelmat, LargeSectionGivesTheRecordsOfOneRun) {
  // 40001 bytes fill 20000.5 words, so pelmat pads one zero byte, and the expected image must hold
  // 40002 bytes.
  const std::vector<std::uint8_t> bytes = counting(40001); // padded: 40002
  std::vector<std::uint8_t> padded = bytes;
  padded.push_back(0);
  linked()
      .section(".code", kScnTypeCode)
      .at(0x123)
      .bytes(bytes)
      .writeTo(cDir.file("prog.cof"));
  // 0x123 words is byte 0x246. The image ends at 0x246 + 40002 = 0x9C88, below 64 KiB, so the
  // 8-bit formats can hold it too.
  const std::pair<const char *, HexFormat> formats[] = {
      {"INHX32", HexFormat::Inhx32},
      {"INHX8M", HexFormat::Inhx8m},
      {"INHX8S", HexFormat::Inhx8s}};
  for (const auto &format : formats) {
    SCOPED_TRACE(format.first);
    HexRecordWriter expected(format.second);
    // The reference writer takes byte addresses, so the word address 0x123 is doubled. Its output
    // is compared in full, record for record.
    ASSERT_TRUE(expected.addBytes(2 * 0x123, padded.data(), padded.size()));
    expected.finish();
    // /q drops the banner and summary, so only exitCode and the files are checked.
    ProcessResult result = run({"/q", "/a", format.first, "prog.cof"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (format.second == HexFormat::Inhx8s) {
      // For INHX8S the reference writer's text() holds the low-byte file and highText() the
      // high-byte file.
      EXPECT_EQ(cDir.read("prog.hxl"), expected.text());
      EXPECT_EQ(cDir.read("prog.hxh"), expected.highText());
    } else {
      EXPECT_EQ(cDir.read("prog.hex"), expected.text());
    }
  }
}

TEST_F(Pelmat, TakesOnlyProgramMemorySectionsInAddressOrder) {
  ProcessResult result = convert(linked()
                                     .section(".a", kScnTypeCode)
                                     .at(0x40)
                                     .bytes({0xC0, 0xC1})
                                     .section(".b", kScnTypeRomdata)
                                     .at(0x20)
                                     .bytes({0xB0, 0xB1})
                                     .section(".c", kScnTypeCode)
                                     .at(0)
                                     .bytes({0xA0, 0xA1})
                                     .section(".d", kScnTypeIdata)
                                     .at(0x60)
                                     .bytes({0xD0, 0xD1})
                                     .section(".e", kScnTypeUdata)
                                     .at(0x70)
                                     .zeros(2),
                                 {"/a", "INHX8M"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(cDir.read("prog.hex"), ":02000000A0A1BD\n"
                                   ":02004000B0B15D\n"
                                   ":02008000C0C1FD\n" +
                                       std::string(kEnd));
}

// With no code or romdata there is no data record and no segment record; only the end record is
// written.
TEST_F(Pelmat, WritesOnlyEndRecordWithoutProgramMemoryData) {
  ProcessResult result =
      convert(linked().section(".udata", kScnTypeUdata).at(0x20).zeros(4), {});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(cDir.read("prog.hex"), kEnd);
}

// ranges holds the /r switches for one case; records holds the data records expected before the
// end record.
struct RangeCase {
  const char *name;
  Words ranges;
  std::string records;
};

// Ranges are given in word addresses and are inclusive. Words 0x10-0x11 are bytes 0x20..0x23, and
// counting() makes those values 0x20..0x23. Words 0x0E-0x20 are bytes 0x1C..0x41: the first
// section supplies bytes 0x1C..0x27 in two records split at 0x20, then .more supplies bytes
// 0x40..0x41.
TEST_F(Pelmat, SelectsAddressRangesInWordUnits) {
  // clang-format off
  const RangeCase cases[] = {
      {"one range", {"/r", "0x10-0x11"}, ":040020002021222356\n"},
      {"decimal range", {"/r", "16-17"}, ":040020002021222356\n"},
      {"two runs in one section", {"/r", "2-2", "/r", "0x8-0x9"}, ":020004000405F1\n:0400100010111213A6\n"},
      {"range across two sections", {"/r", "0x0E-0x20"}, ":04001C001C1D1E1F6A\n:080020002021222324252627BC\n:02004000B0B15D\n"},
  };
  // clang-format on
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    Words args = c.ranges;
    // Switches before the file name are in any order; the range switches come first here.
    args.insert(args.end(), {"/a", "INHX8M"});
    ProcessResult result = convert(linked()
                                       .section(".code", kScnTypeCode)
                                       .at(0)
                                       .bytes(counting(0x28))
                                       .section(".more", kScnTypeCode)
                                       .at(0x20)
                                       .bytes({0xB0, 0xB1}),
                                   args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(cDir.read("prog.hex"), c.records + kEnd);
  }
}

// The range lies beyond all data. The run fails with exit code 1 and no message, the summary still
// counts zero errors, and no hex file is left.
TEST_F(Pelmat, FailsWithoutFileWhenRangesSelectNothing) {
  ProcessResult result =
      convert(linked().section(".code", kScnTypeCode).at(0).bytes({1, 2}),
              {"/r", "0x100-0x200"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(kSummary), std::string::npos);
  EXPECT_FALSE(cDir.exists("prog.hex"));
}

TEST_F(Pelmat, SelectsRangesInBytesForByteAddressedMemory) {
  CoffBuilder builder;
  // Width 8 means byte-addressed memory, so /r bounds are byte addresses. Bytes 0x102-0x103 select
  // the section's second and third bytes, values 2 and 3.
  builder.processor(0x4001, 8).fileFlags(kFileExecutable);
  builder.section(".code", kScnTypeCode).at(0x101).bytes({1, 2, 3});
  ProcessResult result = convert(builder, {"/a", "INHX8M"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(cDir.read("prog.hex"), ":03010100010203F5\n" + std::string(kEnd));
  result = convert(builder, {"/a", "INHX8M", "/r", "0x102-0x103"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(cDir.read("prog.hex"), ":020102000203F6\n" + std::string(kEnd));
}

// Word 0x7FF8 is byte 0xFFF0. The 32 bytes cross 0x10000, so after 16 bytes a segment-1 record
// follows and the rest restarts at offset 0.
TEST_F(Pelmat, Inhx32SwitchesSegmentAbove64K) {
  ProcessResult result = convert(
      linked().section(".code", kScnTypeCode).at(0x7FF8).bytes(counting(32)),
      {});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(cDir.read("prog.hex"),
            kSegment0 +
                std::string(":10FFF000000102030405060708090A0B0C0D0E0F89\n"
                            ":020000040001F9\n"
                            ":10000000101112131415161718191A1B1C1D1E1F78\n") +
                kEnd);
}

// fits says whether two bytes placed at word startLoc stay within the format's 16-bit address
// field.
struct LimitCase {
  const char *format;
  std::uint32_t startLoc;
  bool fits;
};

// INHX8M uses byte addresses: word 0x7FFF is bytes 0xFFFE..0xFFFF, which fits, while word 0x8000
// is byte 0x10000, which does not. INHX8S uses word addresses in each file, so its limit lies at
// word 0x10000.
TEST_F(Pelmat, EightBitFormatsStopAt64KWithoutLeavingFiles) {
  const LimitCase cases[] = {
      {"INHX8M", 0x7FFF, true},
      {"INHX8M", 0x8000, false},
      {"INHX8S", 0xFFFF, true},
      {"INHX8S", 0x10000, false},
  };
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.startLoc));
    // Files from the previous case are removed so that the absence checks below speak only of this
    // run.
    std::remove(cDir.file("prog.hex").c_str());
    std::remove(cDir.file("prog.hxl").c_str());
    std::remove(cDir.file("prog.hxh").c_str());
    ProcessResult result = convert(linked()
                                       .section(".code", kScnTypeCode)
                                       .at(c.startLoc)
                                       .bytes({0xAA, 0xBB}),
                                   {"/a", c.format});
    const bool split = std::string(c.format) == "INHX8S";
    if (c.fits) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(cDir.read(split ? "prog.hxl" : "prog.hex"),
                (split ? ":01FFFF00AA57\n" : ":02FFFE00AABB9C\n") +
                    std::string(kEnd));
      continue;
    }
    // This address-limit failure exits with 255, unlike the exit code 1 of command-line and I/O
    // errors. Its message is counted in the summary.
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.err, "Error - Selected hex format does not support byte "
                          "addresses above 64kb; use INHX32 format!\n");
    EXPECT_NE(result.out.find("Errors    : 1\n\n"), std::string::npos);
    EXPECT_FALSE(cDir.exists("prog.hex"));
    EXPECT_FALSE(cDir.exists("prog.hxl"));
    EXPECT_FALSE(cDir.exists("prog.hxh"));
  }
}

struct BadArgsCase {
  Words args;
  std::string err;
};

// pelmat keeps only the long names its sections use from the string
// table; a section name must still resolve exactly, and a name offset that
// points into the middle of a string must still end the program.
TEST_F(Pelmat, ResolvesLongSectionNamesAmongOtherStrings) {
  CoffBuilder builder = linked();
  builder.section("a_long_code_section", kScnTypeCode).at(0x10).bytes({1, 2});
  builder.symbol("a_long_symbol_name", 0, 1, kClassExternal);
  builder.section("another_long_section", kScnTypeCode).at(0x20).bytes({3, 4});
  ProcessResult result = convert(builder, {});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(cDir.read("prog.hex"),
            kSegment0 + std::string(":020020000102DB\n:020040000304B7\n") +
                kEnd);

  // The same objects are reused: the stored bytes are altered so the first section's name offset
  // points one byte into its string.
  std::string bytes = builder.fileBytes();
  // The first section header's name offset, one byte into its string.
  std::size_t at = 20 + kOptHdrSizeInBytes + 4;
  // Only the low two bytes of the little-endian offset are read and rewritten.
  std::uint32_t offset = static_cast<std::uint8_t>(bytes[at]) |
                         static_cast<std::uint8_t>(bytes[at + 1]) << 8;
  bytes[at] = static_cast<char>((offset + 1) & 0xFF);
  bytes[at + 1] = static_cast<char>((offset + 1) >> 8);
  cDir.write("bad.cof", bytes);
  result = run({"bad.cof"});
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(
      result.err.find("Error - Unable to find section name in string table."),
      std::string::npos);
  EXPECT_FALSE(cDir.exists("bad.hex"));
}

TEST_F(Pelmat, RejectsBadCommandLinesWithoutSummary) {
  const std::string rangeError =
      "/r requires 0xBBBB-0xEEEE where 0xEEEE >= 0xBBBB\n";
  const std::string formatError =
      "-a switch requires {INHX32, INHX8S, INHX8M}\n";
  // Switch letters match in either case and with '-' or '/', as "-R" shows, but format names are
  // matched exactly. A missing /a value gives the format error; a missing /r value gives the usage
  // text.
  const BadArgsCase cases[] = {
      {{"/r", "0x20-0x10", "prog.cof"}, rangeError},
      {{"/r", "0x10", "prog.cof"}, rangeError},
      {{"-R", "1-2-3", "prog.cof"}, rangeError},
      {{"/a", "inhx8m", "prog.cof"}, formatError},
      {{"prog.cof", "/a"}, formatError},
      {{"prog.cof", "/r"}, kUsage},
      {{}, kUsage},
      {{"/v"}, kUsage},
      {{"prog.cof", "other.cof"}, kUsage},
      {{"", "prog.cof"}, kUsage},
  };
  linked()
      .section(".code", kScnTypeCode)
      .at(0)
      .bytes({1, 2})
      .writeTo(cDir.file("prog.cof"));
  for (const BadArgsCase &c : cases) {
    std::string trace;
    for (const std::string &arg : c.args)
      trace += arg + " ";
    SCOPED_TRACE(trace);
    ProcessResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
    // Command-line errors end the run before any report, so no "Errors" summary appears.
    EXPECT_EQ(result.out.find("Errors"), std::string::npos);
    EXPECT_FALSE(cDir.exists("prog.hex"));

    Words quiet = c.args;
    quiet.push_back("/q");
    if (c.args.size() == 2 && c.args[0] == "prog.cof" && c.args[1] == "/r")
      continue; // "/q" would become the range text
    // With /q added, the same failures still exit with 1 but print nothing at all, not even the
    // error line.
    result = run(quiet);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err, "");
  }
}

TEST_F(Pelmat, ReportsUnreadableInputAfterSummary) {
  // An unreadable input is reported after the banner, counted in the summary, and exits with 1.
  ProcessResult result = run({"missing.cof"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("Error - ", 0), 0u) << result.err;
  EXPECT_NE(result.out.find("Errors    : 1\n\n"), std::string::npos);
  EXPECT_FALSE(cDir.exists("missing.hex"));
}

struct GeometryCase {
  std::uint32_t romWidthBits;
  std::uint32_t startLoc;
  std::string err;
};

// Width 0 cannot place any address. At width 16, word 0x80000000 doubles to byte 0x100000000. At
// width 8, the two bytes at 0xFFFFFFFF run past 0xFFFFFFFF. Every case exits with 1.
TEST_F(Pelmat, RejectsImagesItCannotPlace) {
  // clang-format off
  const GeometryCase cases[] = {
      {0, 0x10, "Error - Program memory width of 0 bits in 'prog.cof'.\n"},
      {16, 0x80000000, "Error - Section '.code' extends beyond byte address 0xffffffff.\n"},
      {8, 0xFFFFFFFF, "Error - Section '.code' extends beyond byte address 0xffffffff.\n"},
  };
  // clang-format on
  for (const GeometryCase &c : cases) {
    SCOPED_TRACE(c.err);
    CoffBuilder builder;
    builder.processor(0x2001, c.romWidthBits).fileFlags(kFileExecutable);
    builder.section(".code", kScnTypeCode).at(c.startLoc).bytes({1, 2});
    ProcessResult result = convert(builder, {});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(cDir.exists("prog.hex"));
  }
}

TEST_F(Pelmat, WritesIntoCurrentDirectoryUnderInputBaseName) {
  cDir.write(
      "sub/dir/firmware.v2.cof",
      linked().section(".code", kScnTypeCode).at(0).bytes({1, 2}).fileBytes());
  ProcessResult result = run({"sub/dir/firmware.v2.cof", "/q"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_TRUE(cDir.exists("firmware.v2.hex"));
  EXPECT_FALSE(cDir.exists("sub/dir/firmware.v2.hex"));
}

TEST_F(Pelmat, ReportsFileThatCannotBeWrittenAndKeepsOldOne) {
  // A directory named prog.hex makes the output file impossible to open. Its contents must survive
  // the run.
  cDir.write("prog.hex/keep", "x");
  ProcessResult result =
      convert(linked().section(".code", kScnTypeCode).at(0).bytes({1, 2}), {});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "Error - Could not open hex file 'prog.hex' for writing.\n");
  EXPECT_EQ(cDir.read("prog.hex/keep"), "x");
}

// The two files of an INHX8S pair belong together: when the high-byte file
// cannot be written whole, the low-byte file of the same run must not
// replace the old one either.
TEST_F(Pelmat, KeepsBothOldFilesOfAPairWhenOneCannotBeWritten) {
  // Writes to /dev/full fail for lack of space. Linking prog.hxh to it makes only the high-byte
  // file fail.
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  cDir.write("prog.hxl", "old low bytes\n");
  ASSERT_EQ(symlink("/dev/full", cDir.file("prog.hxh").c_str()), 0);
  ProcessResult result =
      convert(linked().section(".code", kScnTypeCode).at(0).bytes({1, 2, 3, 4}),
              {"/a", "INHX8S"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Error - Could not write hex file 'prog.hxh'.\n");
  EXPECT_EQ(cDir.read("prog.hxl"), "old low bytes\n");
}

} // namespace

// An old-layout file (no optional header) keeps a source file's name in
// its ".file" auxiliary entry; the reader moves it to the string table,
// where a section's long name may find it. pelmat reads the section by
// that name and stops only for the missing processor data.
TEST_F(Pelmat, NamesASectionByAMovedOldLayoutFileName) {
  std::string bytes;
  // Appends the lowest count bytes of value to the buffer, low byte first, as COFF stores its
  // fields.
  auto le = [&bytes](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
      bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // The 20-byte file header. f_symptr 62 is the 20-byte header, plus the 40-byte section header,
  // plus the 2 data bytes.
  le(kCoffMagic, 2);
  le(1, 2);  // f_nscns
  le(99, 4); // f_timdat
  le(62, 4); // f_symptr
  le(2, 4);  // f_nsyms
  le(0, 2);  // f_opthdr: old layout
  // The f_flags field is zero.
  le(0, 2);
  // The section name uses the long-name form: four zero bytes, then string-table offset 4. The
  // stored string table is empty, so only the moved file name can be found there.
  le(0, 4); // section name: string-table offset 4
  le(4, 4);
  // s_scnptr 60 places the raw data directly after the section header; s_size 2 covers the two
  // bytes appended below.
  for (std::uint32_t field : {0x10u, 0u, 2u, 60u, 0u, 0u})
    le(field, 4); // s_paddr, s_vaddr, s_size, s_scnptr, s_relptr, s_lnnoptr
  // No relocations and no line numbers are declared.
  le(0, 2);
  le(0, 2);
  le(kScnCode, 4);
  bytes += std::string("\x01\x02", 2);
  // An 18-byte symbol: an 8-byte name, a 4-byte value, then section number, type, class and aux
  // count. f_nsyms 2 counts it together with its one aux entry.
  bytes += std::string(".file\0\0\0", 8);
  le(0, 4);
  le(0xFFFE, 2); // n_scnum -2
  le(0, 2);
  bytes += static_cast<char>(kClassFile);
  bytes += static_cast<char>(1);
  // The 18-byte aux entry holds a 10-character file name padded with zeros.
  bytes += std::string("abcdefghij", 10) + std::string(8, '\0');
  le(4, 4); // an empty string table
  cDir.write("old.cof", bytes);
  ProcessResult result = run({"old.cof"});
  EXPECT_EQ(result.exitCode, 1);
  // Only these two errors appear, so the section's name was resolved from the moved file name.
  EXPECT_EQ(result.err,
            "Error - Coff file 'old.cof' missing optional file header.\n"
            "Error - Program memory width of 0 bits in 'old.cof'.\n");
  EXPECT_FALSE(cDir.exists("old.hex"));
}
