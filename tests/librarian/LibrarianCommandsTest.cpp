// The five library commands on small libraries: resulting member order and
// bytes, listing lines, extraction, and that a failed change leaves the
// library exactly as it was.
#include "CoffTestUtil.h"
#include "LibrarianRun.h"

#include <chrono>
#include <dirent.h>
#include <functional>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kSummaryOk = "Errors    : 0\n\n";
const std::string kSummaryFailed = "Errors    : 1\n\n";

std::string padded(const std::string &text, std::size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ')
                             : text;
}

std::set<std::string> entriesOf(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *entry = readdir(d))
      names.insert(entry->d_name);
    closedir(d);
  }
  names.erase(".");
  names.erase("..");
  return names;
}

class LibrarianCommands : public LibrarianRun {
protected:
  void SetUp() override {
    cA = object({"a_entry"});
    cB = object({"b_entry", "b_second_long_name"}, 1234567890);
    cC = object({"c_entry"}, 86400);
    cDir.write("a.o", cA);
    cDir.write("b.o", cB);
    cDir.write("c.o", cC);
  }

  // x.lib holding a, b and c, in that order.
  void writeLibraryABC() {
    cDir.write("x.lib",
               CoffBuilder::libraryBytes({{"a", cA}, {"b", cB}, {"c", cC}}));
  }

  // The member names /t lists, in library order.
  std::vector<std::string> listedNames(const std::string &lib) {
    ProcessResult r = run({"/t", lib});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    const std::string mark = "Member: '";
    for (std::size_t at = r.out.find(mark); at != std::string::npos;
         at = r.out.find(mark, at + 1)) {
      const std::size_t start = at + mark.size();
      names.push_back(r.out.substr(start, r.out.find('\'', start) - start));
    }
    return names;
  }

  std::string cA, cB, cC;
};

} // namespace

TEST_F(LibrarianCommands, CreateStoresMembersInCommandLineOrder) {
  ProcessResult r = run({"/c", "x.lib", "c.o", "a.o", "b.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, banner() + kSummaryOk);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cDir.read("x.lib"),
            CoffBuilder::libraryBytes({{"c", cC}, {"a", cA}, {"b", cB}}));
}

TEST_F(LibrarianCommands, CreateWithoutMembersWritesTheMagicOnly) {
  cDir.write("x.lib", "old contents");
  ProcessResult r = run({"/c", "x.lib"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(cDir.read("x.lib"), "!<arch>\n");
}

TEST_F(LibrarianCommands, CreateWritesNothingWhenAMemberFails) {
  cDir.write("dup.o", object({"z", "a_entry"}));
  cDir.write("junk.o", "not an object file at all");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // clang-format off
  const Case cases[] = {
      {{"/c", "x.lib", "a.o", "dup.o"}, "Error - Symbol 'a_entry' has multiple external definitions.\n"},
      {{"/c", "x.lib", "a.o", "missing.o"}, "Error - Could not open Coff file 'missing.o' for reading.\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, banner() + kSummaryFailed);
    EXPECT_FALSE(cDir.exists("x.lib"));
  }
  // An unreadable object: whatever the reader says, it is an error and
  // an existing library survives untouched.
  cDir.write("x.lib", "!<arch>\n");
  ProcessResult r = run({"/c", "x.lib", "a.o", "junk.o"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error - "), std::string::npos);
  EXPECT_EQ(cDir.read("x.lib"), "!<arch>\n");
}

TEST_F(LibrarianCommands, ListPrintsOneLinePerMemberInLibraryOrder) {
  const std::string longName = "a_member_name_of_thirty_chars";
  cDir.write("x.lib",
             CoffBuilder::libraryBytes({{"b", cB}, {"a", cA}, {longName, cC}}));
  ProcessResult r = run({"/t", "x.lib", "ignored.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto line = [](const std::string &name, std::size_t size,
                 const std::string &date) {
    return "Member: " + padded("'" + name + "'", 25) +
           "  Size: " + padded(std::to_string(size), 6) + " Date: " + date +
           " \n";
  };
  EXPECT_EQ(r.out, banner() + line("b", cB.size(), "Fri Feb 13 23:31:30 2009") +
                       line("a", cA.size(), "Thu Jan 14 08:25:36 2021") +
                       line(longName, cC.size(), "Fri Jan  2 00:00:00 1970") +
                       kSummaryOk);
  EXPECT_EQ(r.err, "");
}

// Members stored other than as this system lays them out (padding after
// the strings; two sections of one name, with relocations and line
// numbers) are listed at the length their model lays out to, which is the
// length they are extracted at.
TEST_F(LibrarianCommands, ListShowsTheLengthMembersAreExtractedAt) {
  std::string twice = CoffBuilder()
                          .processor(0x2550)
                          .section(".code", kScnTypeCode)
                          .words({1, 2, 3})
                          .reloc(0, "elsewhere", 1)
                          .line(7, 0)
                          .section(".other", kScnTypeIdata)
                          .bytes({1, 2, 3, 4, 5})
                          .line(8, 2)
                          .global("twice_entry", 0, ".code")
                          .external("elsewhere")
                          .fileBytes();
  twice.replace(20 + 16 + 40, 8, std::string(".code\0\0\0", 8));
  cDir.write("x.lib",
             CoffBuilder::libraryBytes(
                 {{"pad", withPaddedStringTable(cA, 3)}, {"twice", twice}}));
  ProcessResult list = run({"/t", "x.lib"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  ProcessResult extract = run({"/x", "x.lib"});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  for (const char *name : {"pad", "twice"}) {
    SCOPED_TRACE(name);
    const std::string size = std::to_string(cDir.read(name).size());
    EXPECT_NE(list.out.find(padded(std::string("'") + name + "'", 25) +
                            "  Size: " + padded(size, 6) + " Date: "),
              std::string::npos)
        << list.out;
  }
}

TEST_F(LibrarianCommands, ListWhenQuietPrintsNothingAndSucceeds) {
  writeLibraryABC();
  ProcessResult r = run({"/q", "/t", "x.lib"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// The listing is the command's only output: losing it fails the run. With
// quiet nothing is written, and so nothing can fail.
TEST_F(LibrarianCommands, AListingThatCannotBeWrittenFailsTheRun) {
  writeLibraryABC();
  const std::string failed = "Error - Could not write to standard output.\n";
  struct Case {
    std::string redirect;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"exec >/dev/full", {"/t", "x.lib"}, 1, failed},
      {"exec >&-", {"/t", "x.lib"}, 1, failed},
      {"exec >&-", {"/q", "/t", "x.lib"}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.redirect + " " + c.args.front());
    ProcessResult r = run(c.args, c.redirect);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
  }
}

// A process's /proc/PID/cmdline says it is empty but reads as its argument
// words: one whose first word is the archive magic stands for a library
// that grows between the look at its length and the read.
class ChangingLibrary {
public:
  explicit ChangingLibrary(const TempDir &dir) {
    char magic[] = "!<arch>\n";
    char seconds[] = "60";
    char *argv[] = {magic, seconds, nullptr};
    char *envp[] = {nullptr};
    if (posix_spawnp(&cPid, "sleep", nullptr, nullptr, argv, envp) != 0)
      cPid = 0;
    const std::string target = "/proc/" + std::to_string(cPid) + "/cmdline";
    if (cPid == 0 ||
        symlink(target.c_str(), dir.file("moving.lib").c_str()) != 0)
      writeFile(dir.file("moving.lib"), "!<arch>"); // cut short instead
  }
  ~ChangingLibrary() {
    if (cPid != 0) {
      kill(cPid, SIGKILL);
      waitpid(cPid, nullptr, 0);
    }
  }

private:
  pid_t cPid = 0;
};

TEST_F(LibrarianCommands, ReadingABadLibraryFails) {
  cDir.write("bad.lib", "!<arch>");
  cDir.write("text.lib", "this is no library");
  ChangingLibrary moving(cDir);
  struct Case {
    std::string lib;
    std::string error;
  };
  // clang-format off
  const Case cases[] = {
      {"none.lib", "Could not open library file 'none.lib' for reading."},
      {"bad.lib", "Could not read archive magic string in library file 'bad.lib'."},
      {"text.lib", "File 'text.lib' is not a valid library file."},
      {"moving.lib", "Could not read archive magic string in library file 'moving.lib'."},
  };
  // clang-format on
  for (const char *cmd : {"/t", "/d", "/r", "/x"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(cmd) + " " + c.lib);
      ProcessResult r = run({cmd, c.lib});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "Error - " + c.error + "\n");
      EXPECT_EQ(r.out, banner() + kSummaryFailed);
    }
  }
  EXPECT_EQ(cDir.read("bad.lib"), "!<arch>");
  EXPECT_FALSE(cDir.exists("none.lib"));
}

TEST_F(LibrarianCommands, DeleteRemovesNamedMembersKeepingTheOrder) {
  writeLibraryABC();
  ProcessResult r = run({"/d", "x.lib", "sub/b.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, banner() + kSummaryOk);
  EXPECT_EQ(cDir.read("x.lib"),
            CoffBuilder::libraryBytes({{"a", cA}, {"c", cC}}));

  r = run({"/d", "x.lib", "c.o", "a.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(cDir.read("x.lib"), "!<arch>\n");
}

TEST_F(LibrarianCommands, DeleteTakesOneMemberPerNameInLibraryOrder) {
  // Two members under one name (only another tool writes such a library);
  // the symbols differ so the library itself is sound.
  std::string a2 = object({"a_other"});
  cDir.write("x.lib",
             CoffBuilder::libraryBytes({{"a", cA}, {"b", cB}, {"a", a2}}));
  ProcessResult r = run({"/d", "x.lib", "a.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(cDir.read("x.lib"),
            CoffBuilder::libraryBytes({{"b", cB}, {"a", a2}}));
}

TEST_F(LibrarianCommands, DeleteOfAMissingMemberLeavesTheLibraryUntouched) {
  writeLibraryABC();
  const std::string before = cDir.read("x.lib");
  // Member names match exactly: case matters.
  ProcessResult r = run({"/d", "x.lib", "a.o", "z.o", "B.o", "a.o"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error - 'z.o' is not a member of library 'x.lib'.\n"
                   "Error - 'B.o' is not a member of library 'x.lib'.\n"
                   "Error - 'a.o' is not a member of library 'x.lib'.\n");
  EXPECT_EQ(r.out, banner() + "Errors    : 3\n\n");
  EXPECT_EQ(cDir.read("x.lib"), before);
}

TEST_F(LibrarianCommands, ReplaceKeepsThePlaceAndAppendsNewMembers) {
  writeLibraryABC();
  const std::string newB = object({"b_entry"}, 7, 0x55);
  const std::string d = object({"d_entry"});
  cDir.write("new/b.o", newB);
  cDir.write("d.o", d);
  ProcessResult r = run({"/r", "x.lib", "d.o", "new/b.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, banner() + kSummaryOk);
  EXPECT_EQ(
      cDir.read("x.lib"),
      CoffBuilder::libraryBytes({{"a", cA}, {"b", newB}, {"c", cC}, {"d", d}}));
}

TEST_F(LibrarianCommands, ReplaceRefusesAChangeThatCannotBeStored) {
  writeLibraryABC();
  const std::string before = cDir.read("x.lib");
  cDir.write("clash.o", object({"c_entry"}));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // clang-format off
  const Case cases[] = {
      {{"/r", "x.lib", "clash.o"}, "Error - Symbol 'c_entry' has multiple external definitions.\n"},
      {{"/r", "x.lib", "a.o", "gone.o"}, "Error - Could not open Coff file 'gone.o' for reading.\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(cDir.read("x.lib"), before);
  }
}

TEST_F(LibrarianCommands, AnObjectAddedAndExtractedComesBackIdentical) {
  ASSERT_EQ(run({"/c", "x.lib"}).exitCode, 0);
  ASSERT_EQ(run({"/r", "x.lib", "a.o", "b.o"}).exitCode, 0);
  ProcessResult r = run({"/x", "x.lib"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, banner() +
                       "Extracting member 'a'.\n"
                       "Extracting member 'b'.\n" +
                       kSummaryOk);
  // Members are extracted under their names, without extension.
  EXPECT_EQ(cDir.read("a"), cA);
  EXPECT_EQ(cDir.read("b"), cB);
}

TEST_F(LibrarianCommands, ExtractsOnlyTheNamedMembersInTheGivenOrder) {
  writeLibraryABC();
  ProcessResult r = run({"/x", "x.lib", "dir/c.o", "a.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, banner() +
                       "Extracting member 'c'.\n"
                       "Extracting member 'a'.\n" +
                       kSummaryOk);
  EXPECT_EQ(cDir.read("c"), cC);
  EXPECT_EQ(cDir.read("a"), cA);
  EXPECT_FALSE(cDir.exists("b"));

  r = run({"/q", "/x", "x.lib", "b.o"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(cDir.read("b"), cB);
}

TEST_F(LibrarianCommands, ExtractsNothingWhenANameIsNoMember) {
  writeLibraryABC();
  ProcessResult r = run({"/x", "x.lib", "a.o", "q.o"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error - 'q.o' is not a member of library 'x.lib'.\n");
  EXPECT_EQ(r.out, banner() + kSummaryFailed);
  EXPECT_FALSE(cDir.exists("a"));
}

TEST_F(LibrarianCommands, NeverExtractsOutsideTheCurrentDirectory) {
  const char *const badNames[] = {"..", "..\\up", "a..b", "sub\\a", "."};
  for (const char *bad : badNames) {
    SCOPED_TRACE(bad);
    cDir.write("bad.lib", CoffBuilder::libraryBytes({{"good", cA}, {bad, cB}}));
    ProcessResult r = run({"/x", "bad.lib"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error - Member name '" + std::string(bad) +
                         "' in library 'bad.lib' is not a plain file name; "
                         "nothing is extracted.\n");
    EXPECT_FALSE(cDir.exists("good"));
  }
}

TEST_F(LibrarianCommands, AFailedRewriteLeavesTheLibraryByteIdentical) {
  writeLibraryABC();
  const std::string before = cDir.read("x.lib");
  // Beyond a file-size limit every write fails (EFBIG, signal ignored),
  // also for root; the library is read, not written, under the limit.
  const std::string limit = "trap '' XFSZ; ulimit -f 1";
  std::vector<std::uint16_t> words(2000, 0x3FFF);
  CoffBuilder builder;
  builder.processor(0x2550).section(".code", kScnTypeCode).words(words);
  builder.global("big_entry", 0, ".code");
  cDir.write("big.o", builder.fileBytes());

  const std::vector<std::string> commands[] = {
      {"/r", "x.lib", "big.o"},
      {"/c", "x.lib", "a.o", "big.o"},
  };
  for (const auto &args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = run(args, limit);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Error - "), std::string::npos);
    EXPECT_EQ(cDir.read("x.lib"), before);
  }
  // Nothing but the inputs is left behind (no temporary files).
  EXPECT_EQ(entriesOf(cDir.path()),
            (std::set<std::string>{"a.o", "b.o", "big.o", "c.o", "x.lib"}));
}

TEST_F(LibrarianCommands, CreateInAMissingDirectoryFails) {
  ProcessResult r = run({"/c", "gone/x.lib", "a.o"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error - Could not open library file 'gone/x.lib' for writing.\n");
  EXPECT_FALSE(cDir.exists("gone"));
}

TEST_F(LibrarianCommands, AFailedExtractionStopsAndReportsIt) {
  writeLibraryABC();
  // A directory where member b would go: it cannot be replaced by a file.
  ASSERT_EQ(mkdir(cDir.file("b").c_str(), 0755), 0);
  ProcessResult r = run({"/x", "x.lib"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, banner() +
                       "Extracting member 'a'.\n"
                       "Extracting member 'b'.\n" +
                       kSummaryFailed);
  EXPECT_EQ(r.err, "Error - Could not open Coff file 'b' for writing.\n");
  EXPECT_EQ(cDir.read("a"), cA);
  EXPECT_FALSE(cDir.exists("c"));
}

TEST_F(LibrarianCommands, ExtractsAnOldLayoutMemberInTheCurrentLayout) {
  cDir.write("x.lib", CoffBuilder::libraryBytes({{"old", oldLayoutObject()}}));
  ProcessResult r = run({"/q", "/x", "x.lib"});
  // The reader reports the old layout, and the member is still extracted.
  EXPECT_EQ(r.exitCode, 0);
  std::unique_ptr<Coff> extracted;
  std::string errors =
      capturedErrors([&] { extracted = Coff::make(cDir.file("old")); });
  EXPECT_EQ(errors, "");
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(extracted->isLaidOut(), 1);
  EXPECT_EQ(extracted->cFileHdr.f_timdat, 99u); // the stamp is kept
  EXPECT_EQ(extracted->cLineNum.at(".code").size(), 2u);
}

TEST_F(LibrarianCommands, CreateFromManyObjectsReportsTheFirstUnreadableOne) {
  std::vector<std::string> args{"/c", "x.lib"};
  for (int i = 0; i < 50; ++i) {
    const std::string name = "m" + std::to_string(i) + ".o";
    if (i != 25 && i != 45)
      cDir.write(name, object({"s" + std::to_string(i)}));
    args.push_back(name);
  }
  ProcessResult r = run(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error - Could not open Coff file 'm25.o' for reading.\n");
  EXPECT_EQ(r.out, banner() + kSummaryFailed);
  EXPECT_FALSE(cDir.exists("x.lib"));
}

// A member whose model lays out to another length than it is stored in
// (the old layout, padding after its strings) is framed by its header:
// the members after it are listed and kept by every command.
TEST_F(LibrarianCommands, MembersAfterOneOfAnotherLengthAreNeverLost) {
  const struct {
    const char *what;
    std::string first;
  } cases[] = {
      {"old layout", oldLayoutObject(40)},
      {"padded strings", withPaddedStringTable(cA, 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lib =
        CoffBuilder::libraryBytes({{"first", c.first}, {"b", cB}});
    cDir.write("x.lib", lib);
    EXPECT_EQ(listedNames("x.lib"), (std::vector<std::string>{"first", "b"}));
    ProcessResult r = run({"/q", "/r", "x.lib", "c.o"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(listedNames("x.lib"),
              (std::vector<std::string>{"first", "b", "c"}));
    cDir.write("x.lib", lib);
    r = run({"/q", "/d", "x.lib", "first.o"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(cDir.read("x.lib"), CoffBuilder::libraryBytes({{"b", cB}}));
  }
}

// An empty file name of the old layout must not end the string table the
// library stores: the names after it are kept.
TEST_F(LibrarianCommands, ALibraryWrittenIsListedWhole) {
  cDir.write("old.o", oldLayoutObject(2, "", "abc"));
  ProcessResult r = run({"/q", "/c", "e.lib", "old.o", "b.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(listedNames("e.lib"), (std::vector<std::string>{"old", "b"}));
  r = run({"/q", "/x", "e.lib", "old.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::unique_ptr<Coff> extracted;
  EXPECT_EQ(capturedErrors([&] { extracted = Coff::make(cDir.file("old")); }),
            "");
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(Coff::getName(readAux<aux_file>(extracted->cSymbolTbl.at(3)),
                          extracted->cStringTbl),
            "abc");
}

// What zero-filled sections make a program allocate is bounded for the
// whole object, not per section.
TEST_F(LibrarianCommands, ZeroFilledSectionsAreBoundedInAll) {
  const struct {
    std::uint32_t sections;
    std::uint32_t sizeInBytes; // each
    bool read;
  } cases[] = {
      {2, 8u << 20, true},
      {3, 8u << 20, false},
      {64, 16u << 20, false}, // 2.6 KB claiming 1 GiB
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sections);
    CoffBuilder builder;
    for (std::uint32_t i = 0; i < c.sections; ++i)
      builder.section(".u" + std::to_string(i), kScnTypeUdata).zeros(1);
    std::string bytes = builder.symbol("s", 0, 1, kClassStatic).fileBytes();
    for (std::uint32_t i = 0; i < c.sections; ++i)
      patch32(bytes, 36 + 40 * i + 16, c.sizeInBytes);
    cDir.write("z.o", bytes);
    ProcessResult r = run({"/c", "z.lib", "z.o"});
    EXPECT_EQ(r.exitCode, c.read ? 0 : 1);
    EXPECT_EQ(r.err,
              c.read ? ""
                     : "Error - Coff file 'z.o' could not read raw data.\n");
  }
}

// The address sanitizer reserves far more address space than a limit
// below that would leave.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_PLAIN_MEMORY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_PLAIN_MEMORY 0
#endif
#endif
#ifndef ORVANE_PLAIN_MEMORY
#define ORVANE_PLAIN_MEMORY 1
#endif

// Zero-filled contents cost nothing until their bytes are needed: 64
// members of a few hundred bytes, each claiming 16 MiB, are rewritten in
// 256 MiB of address space.
TEST_F(LibrarianCommands, ZeroFilledMembersCostNoMemory) {
  if (!ORVANE_PLAIN_MEMORY)
    GTEST_SKIP() << "the sanitizer reserves the address space";
  std::vector<LibraryMember> members;
  for (int i = 0; i < 64; ++i) {
    CoffBuilder builder;
    builder.processor(0x2550)
        .section(".u", kScnTypeUdata)
        .zeros(1)
        .global("u" + std::to_string(i), 0, ".u");
    std::string bytes = builder.fileBytes();
    patch32(bytes, 36 + 16, (16u << 20) - 16); // s_size
    members.push_back({"m" + std::to_string(i), bytes});
  }
  cDir.write("big.lib", CoffBuilder::libraryBytes(members));
  ProcessResult r = run({"/d", "big.lib", "m0.o"}, "ulimit -v 262144");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listedNames("big.lib").size(), 63u);
}

// Repeated definitions are found without a cost that grows with the
// square of the names, whatever their hashes: 100,000 names that agree in
// the low bits of the standard hash are listed in well under a second.
TEST_F(LibrarianCommands, ListingManyCollidingNamesTakesLinearTime) {
  std::vector<std::string> names;
  const std::hash<std::string_view> hash;
  for (std::uint64_t n = 0; names.size() < 100000; ++n) {
    std::string name = "s" + std::to_string(n);
    if ((hash(name) & 0x3F) == 0)
      names.push_back(std::move(name));
  }
  cDir.write("many.lib", CoffBuilder::libraryBytes({{"many", object(names)}}));
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = run({"/q", "/t", "many.lib"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

// Names another librarian stored are listed and kept as they are; a
// command-line name still matches by its base name.
TEST_F(LibrarianCommands, StoredNamesAreListedAndKeptVerbatim) {
  cDir.write("x.lib", CoffBuilder::libraryBytes(
                          {{"a.o", cA}, {"dir\\b", cB}, {"c.O", cC}}));
  EXPECT_EQ(listedNames("x.lib"),
            (std::vector<std::string>{"a.o", "dir\\b", "c.O"}));
  ProcessResult r = run({"/q", "/d", "x.lib", "a.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(cDir.read("x.lib"),
            CoffBuilder::libraryBytes({{"dir\\b", cB}, {"c.O", cC}}));
  // A member replaced from a file takes the file's base name.
  r = run({"/q", "/r", "x.lib", "c.o"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(cDir.read("x.lib"),
            CoffBuilder::libraryBytes({{"dir\\b", cB}, {"c", cC}}));
}
