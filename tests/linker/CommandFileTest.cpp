/*
 * Runs the linker on command files written into the fixture's directory and checks the message
 * each run is refused with. The cases cover syntax errors reported with file and line, settings
 * rejected after parsing, include loops and nesting depth, the search order for command files, and
 * how long lines are split. Most tests rewrite x.lkr for each case and pass the arguments and
 * expected text to expectRefused. The last test calls link directly and reads exitCode and err
 * from its result.
 */
#include "LinkerRun.h"

namespace {

using CommandFileTest = LinkerRun;

struct FileCase {
  const char *text;    // contents of "x.lkr"
  const char *message; // the one error it gives
};

// Keywords are matched in capitals only, and blank and comment lines still count toward the
// reported line. A repeated, missing, empty or reversed attribute makes the whole declaration
// invalid. A file found in the current directory is reported as './x.lkr', while one that can't be
// found is named as written.
TEST_F(CommandFileTest, ReportsEverySyntaxErrorWithFileAndLine) {
  // clang-format off
  const std::vector<FileCase> cases = {
      {"codepage NAME=p START=0 END=1\n", "Unrecognized input in './x.lkr:1': codepage"},
      {"// comment\n\n  \nCODEPAGE NAME=p START=0 END=1 JUNK\n", "Invalid attributes for CODEPAGE in './x.lkr:4'"},
      {"CODEPAGE NAME=p NAME=q START=0 END=1\n", "Invalid attributes for CODEPAGE in './x.lkr:1'"},
      {"CODEPAGE NAME=p START=0\n", "Invalid attributes for CODEPAGE in './x.lkr:1'"},
      {"CODEPAGE NAME=p START=0 END=1 PROTECTED PROTECTED\n", "Invalid attributes for CODEPAGE in './x.lkr:1'"},
      {"CODEPAGE NAME= START=0 END=1\n", "Invalid attributes for CODEPAGE in './x.lkr:1'"},
      {"CODEPAGE NAME=p START=0x10 END=0xF\n", "Invalid attributes for CODEPAGE in './x.lkr:1'"},
      {"DATABANK NAME=b START=0 END=1 FILL=0\n", "Invalid attributes for DATABANK in './x.lkr:1'"},
      {"SHAREBANK NAME=b START=0x80 END=0x7F\n", "Invalid attributes for SHAREBANK in './x.lkr:1'"},
      {"ACCESSBANK NAME=b START=0 END\n", "Invalid attributes for ACCESSBANK in './x.lkr:1'"},
      {"SECTION NAME=s\n", "Invalid attributes for SECTION in './x.lkr:1'"},
      {"SECTION NAME=s ROM=a ROM=b\n", "Invalid attributes for SECTION in './x.lkr:1'"},
      {"STACK RAM=b\n", "Invalid attributes for STACK in './x.lkr:1'"},
      {"STACK SIZE=2 PROTECTED\n", "Invalid attributes for STACK in './x.lkr:1'"},
      {"HEAP\n", "Invalid attributes for HEAP in './x.lkr:1'"},
      {"HEAP MINSIZE=1 MINSIZE=2\n", "Invalid attributes for HEAP in './x.lkr:1'"},
      {"LIBPATH\n", "Illegal <libpath> for LIBPATH in './x.lkr:1'"},
      {"LIBPATH a;;b\n", "Illegal <libpath> for LIBPATH in './x.lkr:1'"},
      {"LKRPATH \"\"\n", "Illegal <lkrpath> for LKRPATH in './x.lkr:1'"},
      {"FILES\n", "Illegal <filename> for FILES in './x.lkr:1'"},
      {"FILES a.o x.lkr\n", "Illegal <filename> for FILES in './x.lkr:1'"},
      {"FILES a.o \"b.o\n", "Illegal <filename> for FILES in './x.lkr:1'"},
      {"INCLUDE\n", "Illegal <filename> for INCLUDE in './x.lkr:1'"},
      {"INCLUDE a.o\n", "Illegal <filename> for INCLUDE in './x.lkr:1'"},
      {"INCLUDE \"y.lkr\n", "Illegal <filename> for INCLUDE in './x.lkr:1'"},
      {"CODEPAGE NAME=p START=0 END=0xFF\nINCLUDE x.lkr\n", "Multliple inclusion of linker command file './x.lkr' "},
      {"INCLUDE missing.lkr\n", "Could not find linker command file 'missing.lkr'."},
  };
  // clang-format on
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.text);
    // x.lkr is rewritten for each case, so every case sees only its own text.
    cDir.write("x.lkr", c.text);
    expectRefused({"x.lkr"}, c.message);
  }
}

// These files parse, then fail on what they declare: two pages sharing 0x800, one name reused
// across memory kinds, or a SHAREBANK repeated with another length. Others name a page in a
// SECTION before the page is declared, give a second STACK or HEAP, or list an object file twice.
// Heap sizes are reported in decimal.
TEST_F(CommandFileTest, ReportsRefusedSettingsOfCommandFiles) {
  // clang-format off
  const std::vector<FileCase> cases = {
      {"CODEPAGE NAME=p0 START=0 END=0x800\nCODEPAGE NAME=p1 START=0x800 END=0xFFF\n", "memory 'p1' overlaps memory 'p0' "},
      {"CODEPAGE NAME=x START=0 END=0x7F\nDATABANK NAME=x START=0 END=0x7F\n", "duplicate definition of memory 'x' "},
      {"SHAREBANK NAME=s START=0x70 END=0x7F\nSHAREBANK NAME=s START=0xF0 END=0xF7\n", "inconsistent length definitions of SHAREBANK 's' "},
      {"SECTION NAME=c ROM=page\nCODEPAGE NAME=page START=0 END=0xFF\n", "undefined CODEPAGE 'page' for SECTION 'c' "},
      {"STACK SIZE=0x10\nSTACK SIZE=0x10\n", "multiple STACK definitions "},
      {"HEAP MINSIZE=0x40\nHEAP MINSIZE=16\n", "multiple min heap sizes declared: '64', '16'"},
      // LIBPATH, then FILES on the same line; "//" hides the second file.
      {"LIBPATH lib FILES a.o // b.o\nFILES b.o a.o\n", "mutliple inclusion of object file 'a.o' "},
  };
  // clang-format on
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.text);
    cDir.write("x.lkr", c.text);
    expectRefused({"x.lkr"}, c.message);
  }
}

TEST_F(CommandFileTest, ReadsSettingsBeforeTheArgumentsThatFollow) {
  cDir.write("x.lkr", "FILES a.o\n");
  // The object file named inside x.lkr and the one on the command line clash whichever comes
  // first.
  expectRefused({"x.lkr", "a.o"}, "mutliple inclusion of object file 'a.o' ");
  expectRefused({"a.o", "x.lkr"}, "mutliple inclusion of object file 'a.o' ");
  cDir.write("y.lkr", "FILES \"a b.o\"\n");
  // A quoted name keeps its space and is matched against the bare argument.
  expectRefused({"y.lkr", "a b.o"},
                "mutliple inclusion of object file 'a b.o' ");
}

TEST_F(CommandFileTest, StopsIncludeLoops) {
  cDir.write("a.lkr", "INCLUDE b.lkr\n");
  cDir.write("b.lkr", "// back to the start\nINCLUDE a.lkr\n");
  // The loop is caught when a.lkr would be read a second time, and the message names that file.
  expectRefused({"a.lkr"},
                "Multliple inclusion of linker command file './a.lkr' ");
  // A file named twice on the command line is read twice: refused too.
  cDir.write("c.lkr", "\n");
  expectRefused({"c.lkr", "c.lkr"},
                "Multliple inclusion of linker command file './c.lkr' ");
}

TEST_F(CommandFileTest, ReadsEachIncludedFileWholeBeforeTheNextName) {
  cDir.write("empty.lkr", "\n\n\n");
  // These cases show that an included file is read to its end before anything after the INCLUDE
  // name. Its own line is reported, the next name is taken as another file to include, and reading
  // resumes on the includer's next line.
  cDir.write("bad.lkr", "\nbogusA\n");
  // clang-format off
  const std::vector<FileCase> cases = {
      {"INCLUDE bad.lkr b.o\n", "Unrecognized input in './bad.lkr:2': bogusA"},
      {"INCLUDE empty.lkr b.o\n", "Illegal <filename> for INCLUDE in './x.lkr:1'"},
      {"INCLUDE empty.lkr\nbogusX\n", "Unrecognized input in './x.lkr:2': bogusX"},
  };
  // clang-format on
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.text);
    cDir.write("x.lkr", c.text);
    expectRefused({"x.lkr"}, c.message);
  }
}

TEST_F(CommandFileTest, BoundsIncludeNestingAtAFixedDepth) {
  // l0.lkr includes l1.lkr, which includes l2.lkr, and so on.
  const int kLevels = 10000;
  for (int i = 0; i < kLevels; ++i)
    cDir.write("l" + std::to_string(i) + ".lkr",
               "INCLUDE l" + std::to_string(i + 1) + ".lkr\n");
  // The chain is cut when l256.lkr tries to go one level deeper, and the report names that file's
  // first line.
  expectRefused({"l0.lkr"},
                "INCLUDE nested deeper than 256 levels in './l256.lkr:1'");
  // 256 levels are read whole.
  cDir.write("l256.lkr", "\n");
  // With l256.lkr empty the chain ends, parsing succeeds and the link stops later for want of an
  // object file.
  expectRefused({"l0.lkr"}, "no input object files specified.");
}

TEST_F(CommandFileTest, SearchesCommandFilesInOrder) {
  cDir.write("one/x.lkr", "bogus1\n");
  cDir.write("two/x.lkr", "bogus2\n");
  cDir.write("two/y.lkr", "bogus3\n");
  // "/k" counts only for command files named after it.
  expectRefused({"x.lkr", "/k", "one"},
                "Could not find linker command file 'x.lkr'.");
  // Directories after "/k" are tried in order, separated by ';', and the first match wins.
  expectRefused({"/k", "one;two", "x.lkr"},
                "Unrecognized input in 'one/x.lkr:1': bogus1");
  // A missing directory is skipped, and a trailing slash is not doubled in the reported path.
  expectRefused({"/k", "nothing;two/", "x.lkr"},
                "Unrecognized input in 'two/x.lkr:1': bogus2");
  // The current directory comes first.
  cDir.write("x.lkr", "bogus0\n");
  expectRefused({"/k", "one", "x.lkr"},
                "Unrecognized input in './x.lkr:1': bogus0");
  // LKRPATH serves the INCLUDEs after it; a name with a directory is used
  // as it stands.
  cDir.write("z.lkr", "LKRPATH \"two\" INCLUDE y.lkr\n");
  expectRefused({"z.lkr"}, "Unrecognized input in 'two/y.lkr:1': bogus3");
  expectRefused({"one/x.lkr"}, "Unrecognized input in 'one/x.lkr:1': bogus1");
  // No search path is consulted for this name, and the y.lkr under 'two' does not stand in for it.
  expectRefused({"one/y.lkr"},
                "Could not find linker command file 'one/y.lkr'.");
}

TEST_F(CommandFileTest, RefusesCommandFilesThatCannotBeRead) {
  cDir.write("dir.lkr/inside", "");
  // The name exists but is a directory, so finding it succeeds and opening it fails.
  expectRefused({"dir.lkr"}, "Could not open './dir.lkr'");
}

TEST_F(CommandFileTest, CountsLongLinesAsPiecesOf1023Characters) {
  struct Case {
    std::string text;
    const char *message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {std::string(1500, ' ') + "\nbogus\n", "Unrecognized input in './x.lkr:3': bogus"},
      {std::string(1023, ' ') + "\nbogus\n", "Unrecognized input in './x.lkr:2': bogus"},
      // The word is cut where the first piece ends.
      {std::string(1020, ' ') + "abcdef\n", "Unrecognized input in './x.lkr:1': abc"},
      {"\n\nbogus", "Unrecognized input in './x.lkr:3': bogus"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    cDir.write("x.lkr", c.text);
    expectRefused({"x.lkr"}, c.message);
  }
}

TEST_F(CommandFileTest, AcceptsEveryKindOfDeclaration) {
  // All of these parse; the link then stops later, never at parsing.
  cDir.write("x.lkr", "LIBPATH .;lib\n"
                      "CODEPAGE NAME=p0 START=0 END=0x7FF FILL=0x3 PROTECTED\n"
                      "CODEPAGE NAME=p1 START=0x800 END=0xFFF FILL=0xABCDE\n"
                      "DATABANK NAME=b0 START=0x20 END=0x7F\n"
                      "SHAREBANK NAME=s START=0x70 END=0x7F // mirrored\n"
                      "SHAREBANK NAME=s START=0xF0 END=0xFF\n"
                      "ACCESSBANK NAME=a START=0 END=0x1F\n"
                      "SECTION NAME=c ROM=p1\nSECTION NAME=d RAM=a\n"
                      "STACK SIZE=0x10 RAM=s\nHEAP MINSIZE=8\n");
  // Every declaration here parses, including two SHAREBANKs of the same name and equal length, so
  // the error text must mention neither the file nor invalid attributes, though the exit code is
  // still 1.
  const ProcessResult result = link({"x.lkr", "a.o"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.find("x.lkr"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Invalid"), std::string::npos) << result.err;
}

} // namespace
