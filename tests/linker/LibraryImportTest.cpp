// Opening libraries and importing the members that the inputs need.
#include "Archive.h"
#include "CoffBuilder.h"
#include "LoadTestUtil.h"
#include "Messages.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "Trace.h"
#include "linker/Linker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// An object that defines and references the given names.
CoffBuilder object(const std::vector<std::string> &defines,
                   const std::vector<std::string> &references = {}) {
  // Every object uses the same device code and a two-word .code section, so only its symbols
  // differ. References go into the symbol table before the defined globals, which are all at value
  // 0 in .code.
  CoffBuilder builder;
  builder.processor(0x1001).section(".code", kScnTypeCode).words({0, 0});
  for (const std::string &name : references)
    builder.external(name);
  for (const std::string &name : defines)
    builder.global(name, 0, ".code");
  return builder;
}

// Sets cFileName, which importedAfter reads back as the member's or input's name.
std::unique_ptr<Coff> named(const std::string &name,
                            const CoffBuilder &builder) {
  auto coff = std::make_unique<Coff>(builder.build());
  coff->cFileName = name;
  return coff;
}

struct ImportFixture : ::testing::Test {
  // Appends to cCoff in call order, so inputs come before anything the import adds.
  void input(const std::string &name, const CoffBuilder &builder) {
    linker.cCoff.push_back(named(name, builder));
  }
  // A library as the link reads it, from a file.
  void library(const std::string &libName,
               std::vector<std::pair<std::string, CoffBuilder>> members) {
    std::vector<LibraryMember> images;
    for (auto &member : members)
      images.push_back({member.first, member.second.fileBytes()});
    libraryDir.write(libName, CoffBuilder::libraryBytes(images));
    std::unique_ptr<Archive> archive =
        Archive::makeForLink(libraryDir.file(libName));
    ASSERT_NE(archive, nullptr);
    // The library name that the import trace cites.
    archive->cName = libName;
    linker.cArchive.push_back(std::move(archive));
  }
  // Holds the library files for as long as the fixture lives.
  TempDir libraryDir;
  // The file names of the inputs after the object files given first.
  std::vector<std::string> importedAfter(std::size_t objectCount) const {
    std::vector<std::string> result;
    for (std::size_t i = objectCount; i < linker.cCoff.size(); ++i)
      result.push_back(linker.cCoff[i]->cFileName);
    return result;
  }
  int import() { return linker.importLibraryMembers(error); }

  Linker linker;
  std::string error;
};

using Names = std::vector<std::string>;

TEST_F(ImportFixture, ImportsNothingWhenNothingIsReferenced) {
  // main.o defines main itself and references nothing, so main2's definition of main is never
  // wanted.
  input("main.o", object({"main"}));
  library("lib", {{"a", object({"a"})}, {"main2", object({"main"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), Names{});
}

TEST_F(ImportFixture, ImportsOnlyMembersThatResolveAReference) {
  // main is settled by main.o itself. alsoUnused's reference to missing is never followed, because
  // nothing imports alsoUnused.
  input("main.o", object({"main"}, {"used", "main"}));
  library("lib", {{"unused", object({"unused"})},
                  {"used", object({"used"})},
                  {"alsoUnused", object({"other"}, {"missing"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), Names{"used"});
}

// m1 brings in a reference to second, m2 one to third, and m3 one back to first, which is already
// defined. The chain stops after three imports across two libraries.
TEST_F(ImportFixture, FollowsReferencesOfImportedMembersInLaterPasses) {
  input("main.o", object({"main"}, {"first"}));
  library("lib1", {{"m1", object({"first"}, {"second"})}});
  library("lib2", {{"m2", object({"second"}, {"third"})},
                   {"m3", object({"third"}, {"first"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), (Names{"m1", "m2", "m3"}));
}

// In std::string order "Aardvark" < "alpha" < "zeta", since upper case sorts before lower case.
// Aardvark is defined by no library and is skipped, so alpha's member comes first.
TEST_F(ImportFixture, ImportsForTheNameThatSortsFirst) {
  // References in reverse order; an unresolvable name sorts before both.
  input("main.o", object({}, {"zeta", "alpha", "Aardvark"}));
  library("lib", {{"z", object({"zeta"})}, {"a", object({"alpha"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), (Names{"a", "z"}));
}

TEST_F(ImportFixture, TakesANameFromTheLibraryNamedFirst) {
  // Once one is imported for shared, the name is settled and the second library is never asked.
  input("main.o", object({}, {"shared"}));
  library("first", {{"one", object({"shared"})}});
  library("second", {{"two", object({"shared"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), Names{"one"});
}

TEST_F(ImportFixture, ImportsTheSecondDefinerWhenItIsNeededForAnotherName) {
  // a sorts first and is taken from first. b is still unresolved and only two defines it, so two
  // joins even though it also defines a.
  input("main.o", object({}, {"a", "b"}));
  library("first", {{"one", object({"a"})}});
  library("second", {{"two", object({"a", "b"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), (Names{"one", "two"}));
}

TEST_F(ImportFixture, KeepsTwoMembersOfOneNameFromTwoLibraries) {
  // Members are told apart by identity, not by name, so both utils join in library order.
  input("main.o", object({}, {"fromFirst", "fromSecond"}));
  library("first", {{"util", object({"fromFirst"})}});
  library("second", {{"util", object({"fromSecond"})}});
  ASSERT_EQ(import(), 1);
  ASSERT_EQ(importedAfter(1), (Names{"util", "util"}));
  // Each input keeps its own symbols.
  EXPECT_EQ(Coff::getName(linker.cCoff[1]->cSymbolTbl.back(),
                          linker.cCoff[1]->cStringTbl),
            "fromFirst");
  EXPECT_EQ(Coff::getName(linker.cCoff[2]->cSymbolTbl.back(),
                          linker.cCoff[2]->cStringTbl),
            "fromSecond");
}

TEST_F(ImportFixture, ImportsAMemberOnceWhateverNamesAskForIt) {
  // Importing abc for a also settles b and c, and its own reference to a is already defined, so it
  // joins once.
  input("main.o", object({}, {"a", "b", "c"}));
  library("lib", {{"abc", object({"a", "b", "c"}, {"a"})}});
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(importedAfter(1), Names{"abc"});
}

TEST_F(ImportFixture, RefusesAMemberThatFailsTheObjectCheck) {
  input("main.o", object({}, {"bad"}));
  CoffBuilder broken = object({"bad"});
  // Gives relocation 0 a symbol index the symbol table lacks, which the object check refuses with
  // the r_symndx message seen further down.
  broken.relocIndex(0, 9999, 1);
  library("lib", {{"broken", broken}});
  EXPECT_EQ(import(), 0);
  // The failure goes to the printed messages, as the next test shows, not to error; error stays
  // empty and nothing joins.
  EXPECT_EQ(error, "");
  EXPECT_EQ(importedAfter(1), Names{});
}

TEST_F(ImportFixture, ReportsOnlyTheBrokenMembersItImports) {
  // Enough members for their checks to be shared among threads: a broken
  // member that nothing needs says nothing, one that is needed is
  // reported once, in its turn.
  std::vector<std::pair<std::string, CoffBuilder>> members;
  // 200 members, each defining one name; members 50 and 150 are broken.
  for (int i = 0; i < 200; ++i) {
    CoffBuilder member = object({"s" + std::to_string(i)});
    if (i == 50 || i == 150)
      member.relocIndex(0, 9999, 1);
    members.emplace_back("m" + std::to_string(i), member);
  }
  library("lib", std::move(members));
  // s10 sorts before s150, so m10 joins first and the import then stops at m150.
  input("main.o", object({}, {"s10", "s150"}));
  // errorCount is shared by the whole program, so only the change across this call is checked.
  const int errorsBefore = errorCount();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(import(), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errorCount() - errorsBefore, 1);
  EXPECT_NE(printed.find("Coff file 'm150'"), std::string::npos) << printed;
  // m50 is never needed, so it is not mentioned although it is just as broken as m150.
  EXPECT_EQ(printed.find("'m50'"), std::string::npos) << printed;
  EXPECT_EQ(importedAfter(1), Names{"m10"});
}

TEST_F(ImportFixture, StaysFastWithThousandsOfMembers) {
  // A chain: each member needs the next one, so every pass imports one.
  constexpr int kMembers = 3000;
  std::vector<std::pair<std::string, CoffBuilder>> members;
  // Member i defines s_i and needs s_{i+1}, so each pass finds one new candidate: 3000 passes for
  // 3000 members.
  for (int i = 0; i < kMembers; ++i) {
    // The last member points back to s0, already settled by m0, which closes the chain.
    const std::string next =
        i + 1 < kMembers ? "s" + std::to_string(i + 1) : "s0";
    members.emplace_back("m" + std::to_string(i),
                         object({"s" + std::to_string(i)}, {next}));
  }
  library("big", std::move(members));
  input("main.o", object({}, {"s0"}));
  ASSERT_EQ(import(), 1);
  EXPECT_EQ(linker.cCoff.size(), kMembers + 1u);
}

// The import rule spelled out on names: the candidates are the references
// defined by no input (nor chosen) but by some library; the first in
// std::string order is chosen, its first library's member joins unless it
// has joined already.
struct ModelObject {
  // The name the object has in cCoff, and the member name in the trace.
  std::string file;
  std::vector<std::string> defines;
  std::vector<std::string> references;
};
using ModelLibrary = std::pair<std::string, std::vector<ModelObject>>;

// definer uses emplace, so the first library in order, and its first member, keep each name.
// settled holds names defined by inputs or imported members, or already chosen. candidates is an
// ordered set, so begin() is the smallest name. Each chosen name's member is added, which settles
// its names and may raise new candidates, until none remain. Member names come back in import
// order, with one trace line per import. The pointers stay valid only while libs is unchanged.
std::vector<std::string> importsByRule(const std::vector<ModelObject> &inputs,
                                       const std::vector<ModelLibrary> &libs,
                                       std::string &trace) {
  std::map<std::string, const ModelObject *> definer;
  std::map<const ModelObject *, const std::string *> libraryOf;
  for (const ModelLibrary &lib : libs)
    for (const ModelObject &member : lib.second) {
      libraryOf[&member] = &lib.first;
      for (const std::string &name : member.defines)
        definer.emplace(name, &member);
    }
  std::set<std::string> settled;
  std::set<std::string> candidates;
  // Settles an object's names before reading its references, so an object never makes a candidate
  // of a name it defines itself.
  auto add = [&](const ModelObject &object) {
    for (const std::string &name : object.defines) {
      settled.insert(name);
      candidates.erase(name);
    }
    for (const std::string &name : object.references)
      if (settled.count(name) == 0 && definer.count(name) != 0)
        candidates.insert(name);
  };
  for (const ModelObject &input : inputs)
    add(input);
  std::set<const ModelObject *> imported;
  std::vector<std::string> files;
  while (!candidates.empty()) {
    const std::string name = *candidates.begin();
    candidates.erase(candidates.begin());
    settled.insert(name);
    const ModelObject *member = definer[name];
    // The imported set keeps a member from joining twice.
    if (!imported.insert(member).second)
      continue;
    files.push_back(member->file);
    // Uses the same wording as the linker's own trace, so the two can be compared as text.
    trace += "Linker::importLibraryMembers() - imported library '" +
             *libraryOf[member] + "', member '" + member->file +
             "' for symbol '" + name + "'.\n";
    add(*member);
  }
  return files;
}

TEST_F(ImportFixture, ImportsInRuleOrderAcrossLibrariesAndLongChains) {
  // Enough libraries, members and inputs for every step to be shared among
  // threads; names short and long, defined by one library or several,
  // some by none.
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run builds the same data. The low
  // 8 bits are dropped before reducing below the bound.
  auto next = [&](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  const char *const prefixes[] = {"f", "Zed_", "long_name_", "_"};
  auto poolName = [&](std::uint32_t k) {
    // 100003 is prime and k stays below 3300, so k·7919 mod 100003 differs for each k and every
    // pool name is distinct. The prefixes start with upper case, underscore and lower case ('Z' <
    // '_' < 'f' < 'l'), which tests the ordering.
    return prefixes[k % 4] + std::to_string(k * 7919u % 100003u);
  };
  // The define loop stops at kPool − 200, so names 3100..3299 are defined by no library but can
  // still be referenced.
  constexpr std::uint32_t kPool = 3300; // the last 200 defined nowhere
  // Each member takes at least one consecutive name, so lib1 covers at least 1000..1599 and
  // overlaps lib2 from 1500. Some names therefore have more than one defining library.
  const std::uint32_t firstDefined[] = {0, 1000, 1500};
  const std::uint32_t memberCount[] = {700, 600, 800};
  std::vector<ModelLibrary> libs;
  for (int lib = 0; lib < 3; ++lib) {
    libs.emplace_back("lib" + std::to_string(lib), std::vector<ModelObject>());
    std::uint32_t k = firstDefined[lib];
    for (std::uint32_t m = 0; m < memberCount[lib]; ++m) {
      ModelObject member;
      member.file = "l" + std::to_string(lib) + "m" + std::to_string(m);
      // One to three consecutive pool names per member, up to the cap; late members may define
      // none.
      for (std::uint32_t n = next(3) + 1; n > 0 && k < kPool - 200; --n)
        member.defines.push_back(poolName(k++));
      // Zero to three references drawn from the whole pool, so some point at undefined names or at
      // names already settled.
      for (std::uint32_t n = next(4); n > 0; --n)
        member.references.push_back(poolName(next(kPool)));
      libs.back().second.push_back(member);
    }
  }
  std::vector<ModelObject> inputs;
  // 120 inputs, each defining two random names and referencing three; inputs can define names that
  // libraries also define.
  for (int i = 0; i < 120; ++i)
    inputs.push_back({"in" + std::to_string(i),
                      {poolName(next(kPool)), poolName(next(kPool))},
                      {poolName(next(kPool)), poolName(next(kPool)),
                       poolName(next(kPool))}});
  std::string expectedTrace;
  const std::vector<std::string> expected =
      importsByRule(inputs, libs, expectedTrace);
  // Guards that the random data drive more than 300 imports, so the comparison covers many steps.
  ASSERT_GT(expected.size(), 300u);

  for (const ModelObject &in : inputs)
    input(in.file, object(in.defines, in.references));
  for (const ModelLibrary &lib : libs) {
    std::vector<std::pair<std::string, CoffBuilder>> members;
    for (const ModelObject &member : lib.second)
      members.emplace_back(member.file,
                           object(member.defines, member.references));
    library(lib.first, std::move(members));
  }
  // Turns on the import's trace, which prints to stdout and is captured. It is switched off again
  // before the checks, so a failing assertion leaves it off.
  traceSet("Linker::importLibraryMembers", 1);
  ::testing::internal::CaptureStdout();
  const int imported = import();
  const std::string trace = ::testing::internal::GetCapturedStdout();
  traceSet("Linker::importLibraryMembers", 0);
  ASSERT_EQ(imported, 1);
  // Both the member order and every trace line must match the model.
  EXPECT_EQ(importedAfter(inputs.size()), expected);
  EXPECT_EQ(trace, expectedTrace);
}

// ---- Finding and opening libraries ----

std::string libraryBytes(const std::string &member, const std::string &name) {
  // A one-member library whose member defines name.
  return CoffBuilder::libraryBytes({{member, object({name}).fileBytes()}});
}

// The search rules the cases trace. A bare name is looked up only in LIBPATH directories, never in
// the working directory by itself. A found file is named as directory plus name, with no doubled
// slash after "libs/". A name with a directory part is found with no path. A directory that does
// not exist is passed over.
TEST(LoadLibraryFiles, SearchesOnlyTheLibraryPath) {
  TempDir dir;
  dir.write("here.lib", libraryBytes("h", "h"));
  dir.write("libs/there.lib", libraryBytes("t", "t"));
  // Runs the cases from dir so the relative names resolve inside it.
  InDirectory here(dir.path());
  struct SearchCase {
    std::vector<std::string> libPath;
    std::string name;
    std::string found; // "" when not found
  };
  const SearchCase cases[] = {
      {{}, "here.lib", ""},
      {{"."}, "here.lib", "./here.lib"},
      {{"libs"}, "here.lib", ""},
      {{"libs"}, "there.lib", "libs/there.lib"},
      {{"none", "libs/"}, "there.lib", "libs/there.lib"},
      {{}, "libs/there.lib", "libs/there.lib"},
      {{"libs"}, "libs/gone.lib", ""},
  };
  for (const SearchCase &c : cases) {
    SCOPED_TRACE(c.name);
    Linker linker;
    linker.cLibPath.assign(c.libPath.begin(), c.libPath.end());
    linker.cLibraryFile = {c.name};
    std::string error;
    const int result = linker.loadLibraryFiles(error);
    if (c.found.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(error, "could not find file '" + c.name + "'.");
      EXPECT_TRUE(linker.cArchive.empty());
    } else {
      ASSERT_EQ(result, 1) << error;
      // The found path replaces the name in cLibraryFile and becomes the archive's cName.
      EXPECT_EQ(linker.cLibraryFile.front(), c.found);
      ASSERT_EQ(linker.cArchive.size(), 1u);
      EXPECT_EQ(linker.cArchive[0]->cName, c.found);
    }
  }
}

// Having no library files is not an error.
TEST(LoadLibraryFiles, AcceptsNoLibraries) {
  Linker linker;
  std::string error;
  EXPECT_EQ(linker.loadLibraryFiles(error), 1);
  EXPECT_TRUE(linker.cArchive.empty());
}

// ---- Through the linker program ----

TEST(LinkerLibraries, ReportsLibraryFailuresWithExitCodeOne) {
  TempDir dir;
  // LIBPATH . makes libraries resolve as ./name, as the notalib message shows.
  dir.write("link.lkr", "CODEPAGE NAME=page START=0x0 END=0x1FF\n"
                        "LIBPATH .\n");
  // main.o needs bad, which the broken member and the good member each define.
  dir.write("main.o", object({"main"}, {"bad"}).fileBytes());
  dir.write("notalib.lib", "this is no library");
  CoffBuilder broken = object({"bad"});
  broken.relocIndex(0, 9999, 1);
  dir.write("broken.lib",
            CoffBuilder::libraryBytes({{"broken", broken.fileBytes()}}));
  // A member nothing needs whose relocations lie outside its image: the
  // library is refused all the same.
  CoffBuilder spare = object({"spare"});
  spare.relocIndex(0, 0, 1);
  std::string spareBytes = spare.fileBytes();
  const std::size_t relptrAt = 20 + 16 + 24; // the first section header's
  spareBytes.replace(relptrAt, 4, std::string("\xF0\xFF\xFF\x7F", 4));
  // good alone satisfies main.o's reference to bad, so the refusal comes from reading spare, not
  // from importing it.
  dir.write("spare.lib",
            CoffBuilder::libraryBytes({{"good", object({"bad"}).fileBytes()},
                                       {"spare", spareBytes}}));
  struct FailureCase {
    std::vector<std::string> args;
    std::string text;
  };
  // clang-format off
  const FailureCase cases[] = {
      {{"main.o", "gone.lib"}, "Error - could not find file 'gone.lib'."},
      {{"main.o", "notalib.lib"}, "Error - File './notalib.lib' is not a valid library file."},
      {{"main.o", "broken.lib"}, "Error - Coff file 'broken', section '.code' reloc[0] has an invalid r_symndx."},
      {{"main.o", "spare.lib"}, "Error - Coff file 'spare' could not read relocation info.\nError - Could not build member 'spare' in library file './spare.lib'. "},
  };
  // clang-format on
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.args[1]);
    // Each case runs the linker program in dir. broken's bad index is reported because broken is
    // imported. spare's unreadable relocations are reported as a failure to build the member,
    // though nothing needs spare.
    const ProcessResult result = runLinker(dir, c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
  }
}

TEST(LinkerLibraries, AMemberWithAnUnnamedReferenceFailsOnlyWhenTaken) {
  TempDir dir;
  dir.write("link.lkr", "CODEPAGE NAME=page START=0x0 END=0x1FF\n"
                        "LIBPATH .\n");
  // The reference's long name is the string table's last: its first byte
  // made NUL, the name is gone and the member still reads.
  auto unnamed = [](const std::string &defined) {
    std::string bytes =
        object({defined}, {"a_long_missing_reference"}).fileBytes();
    bytes[bytes.rfind("a_long_missing_reference")] = '\0';
    return bytes;
  };
  // spare and taken carry the unnamed reference; good is sound.
  dir.write("x.lib",
            CoffBuilder::libraryBytes({{"spare", unnamed("spare")},
                                       {"good", object({"good"}).fileBytes()},
                                       {"taken", unnamed("taken")}}));
  dir.write("good.o", object({"main"}, {"good"}).fileBytes());
  dir.write("taking.o", object({"main"}, {"good", "taken"}).fileBytes());
  // good.o needs only good, so neither damaged member is imported and the link succeeds.
  const ProcessResult good = runLinker(dir, {"good.o", "x.lib"});
  EXPECT_EQ(good.exitCode, 0) << good.out;
  const ProcessResult taking = runLinker(dir, {"taking.o", "x.lib"});
  EXPECT_EQ(taking.exitCode, 1) << taking.out;
  // symbol[0] is the reference, since object() adds references first. "Errors    : 1" right after
  // it shows this is the only error.
  EXPECT_NE(
      taking.out.find("Error - Coff file 'taken' symbol[0] has an invalid "
                      "n_offset.\nErrors    : 1"),
      std::string::npos)
      << taking.out;
}

// Like object(), but with a chosen section name, so each member's code can be found in the output
// by its section.
CoffBuilder codeObject(const std::string &section,
                       const std::vector<std::string> &defines,
                       const std::vector<std::string> &references = {}) {
  CoffBuilder builder;
  builder.processor(0x1001).section(section, kScnTypeCode).words({0, 0});
  for (const std::string &name : references)
    builder.external(name);
  for (const std::string &name : defines)
    builder.global(name, 0, section);
  return builder;
}

// Two libraries each have a member named util, and both join for different names. spare, needed by
// nothing, leaves neither its symbol nor its section in the output.
TEST(LinkerLibraries, LinksOnlyTheMembersThatResolveSomething) {
  TempDir dir;
  dir.write("link.lkr", "CODEPAGE NAME=page START=0x0 END=0x1FF\n"
                        "LIBPATH libs\n");
  dir.write("main.o",
            codeObject(".main", {"main"}, {"fromA", "fromB"}).fileBytes());
  // Two libraries with a member "util" each, and a member nobody needs.
  dir.write("libs/a.lib",
            CoffBuilder::libraryBytes(
                {{"util", codeObject(".utilA", {"fromA"}).fileBytes()},
                 {"spare", codeObject(".spare", {"spare"}).fileBytes()}}));
  dir.write("libs/b.lib",
            CoffBuilder::libraryBytes(
                {{"util", codeObject(".utilB", {"fromB"}).fileBytes()}}));
  const ProcessResult result =
      runLinker(dir, {"main.o", "a.lib", "b.lib", "/o", "out.cof"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  std::unique_ptr<Coff> out = Coff::make(dir.file("out.cof"));
  ASSERT_TRUE(out);
  EXPECT_TRUE(hasSymbol(*out, "fromA"));
  EXPECT_TRUE(hasSymbol(*out, "fromB"));
  EXPECT_FALSE(hasSymbol(*out, "spare"));
  EXPECT_EQ(out->cScnHdr.count(".utilA"), 1u);
  EXPECT_EQ(out->cScnHdr.count(".utilB"), 1u);
  EXPECT_EQ(out->cScnHdr.count(".spare"), 0u);
}

// Each 3-byte piece takes two 2-byte locations, so .code is 8 bytes. Byte 3 is the first piece's
// padding, and the second piece starts at byte 4.
TEST(LinkerSections, PlacesOddSizedCodePiecesWithoutOverlap) {
  TempDir dir;
  dir.write("link.lkr", "CODEPAGE NAME=page START=0x0 END=0x1FF\n");
  CoffBuilder first;
  first.processor(0x1001).section(".code", kScnTypeCode).bytes({1, 2, 3});
  CoffBuilder second;
  second.processor(0x1001).section(".code", kScnTypeCode).bytes({4, 5, 6});
  dir.write("a.o", first.fileBytes());
  dir.write("b.o", second.fileBytes());
  const ProcessResult result = runLinker(dir, {"a.o", "b.o"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  std::unique_ptr<Coff> out = Coff::make(dir.file("a.out"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->cScnHdr.count(".code"), 1u);
  const scnhdr &code = out->cScnHdr[".code"];
  EXPECT_EQ(code.s_size, 8u);
  // The second piece starts on the location after the first one's last.
  const Data &bytes = out->cRawData[".code"];
  ASSERT_GE(bytes.size(), 7u);
  EXPECT_EQ(bytes.bytes()[4], 4);
  EXPECT_EQ(bytes.bytes()[6], 6);
  // Nothing else is placed on the four locations of ".code".
  for (const auto &section : out->cScnHdr) {
    if (section.first == ".code" || section.second.s_size == 0)
      continue;
    SCOPED_TRACE(section.first);
    // Another section's s_paddr and s_size / 2 are in locations, like .code's four locations from
    // its s_paddr. It must end at or before .code's start or begin at or after its end.
    const bool before =
        section.second.s_paddr + section.second.s_size / 2 <= code.s_paddr;
    const bool after = section.second.s_paddr >= code.s_paddr + 4;
    EXPECT_TRUE(before || after);
  }
}

} // namespace
