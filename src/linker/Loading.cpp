// Finding and reading the input files: object files first, then libraries.
// A name with a directory part is taken as it stands; a bare name is
// searched for, objects in "." and then the library path, libraries in the
// library path alone.
#include "Linker.h"

#include "Archive.h"
#include "FileInfo.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// An input file as the search found it: the path (empty where none was
// found) and, where stat could tell, what it told of it.
struct Found {
  std::string cPath;
  bool cStatted = false;
  struct stat cStatus {};
};

// Whether a file exists under path, as FileInfo::fileExists tells, with
// what stat tells of it. The name tested is the path itself, or it with
// one more '/' after its directory; only one ending in '\' is another file.
bool exists(const std::string &path, Found &found) {
  const FileInfo info(path);
  if (!info.hasName())
    return false;
  const std::string tested = info.hasPath() ? info.fullName() : info.name();
  if (::stat(tested.c_str(), &found.cStatus) != 0)
    return false;
  found.cStatted = !info.hasPath() || info.path().back() == '/' ||
                   ::stat(path.c_str(), &found.cStatus) == 0;
  found.cPath = path;
  return true;
}

// The first candidate for name that exists: the name itself when it has a
// directory part, else the name in each of dirs in turn. Only '/' counts as
// a separator here, so a directory ending in '\' still gets one.
Found findFile(const std::string &name, const std::vector<std::string> &dirs) {
  Found found;
  if (FileInfo(name).hasPath()) {
    exists(name, found);
    return found;
  }
  for (const std::string &dir : dirs) {
    const std::string candidate = dir.empty()         ? name
                                  : dir.back() == '/' ? dir + name
                                                      : dir + "/" + name;
    if (exists(candidate, found))
      break;
  }
  return found;
}

// Rewrites every name of the list to its found path, in order; the first
// name that is not found ends the walk.
int resolve(std::list<std::string> &names, const std::vector<std::string> &dirs,
            std::vector<Found> &found, std::string &error) {
  for (std::string &name : names) {
    found.push_back(findFile(name, dirs));
    if (found.back().cPath.empty()) {
      error = "could not find file '" + name + "'.";
      return 0;
    }
    name = found.back().cPath;
  }
  return 1;
}

// One text per file, whatever spelling reached it ("x.o", "./x.o", a
// link to it).
std::string fileIdentity(const std::string &path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical.string();
}

bool sameInode(const struct stat &one, const struct stat &other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The position of the first file whose identity an earlier file already
// has, or found.size() when every file is read once. Two spellings of one
// file are one inode, so only files that share an inode need their
// identity worked out (each costs a system call per directory level);
// without every file's stat, every identity is.
std::size_t firstRepeat(const std::vector<Found> &found) {
  std::map<std::pair<dev_t, ino_t>, int> uses;
  bool everyStat = true;
  for (const Found &file : found) {
    everyStat = everyStat && file.cStatted;
    ++uses[{file.cStatus.st_dev, file.cStatus.st_ino}];
  }
  std::set<std::string> seen;
  for (std::size_t at = 0; at < found.size(); ++at) {
    const struct stat &status = found[at].cStatus;
    if (everyStat && uses[{status.st_dev, status.st_ino}] == 1)
      continue;
    if (!seen.insert(fileIdentity(found[at].cPath)).second)
      return at;
  }
  return found.size();
}

} // namespace

int Linker::loadObjectFiles(std::string &error) {
  if (cObjectFile.empty()) {
    error = "no input object files specified.";
    return 0;
  }
  const std::vector<std::string> given(cObjectFile.begin(), cObjectFile.end());
  std::vector<std::string> dirs{"."};
  dirs.insert(dirs.end(), cLibPath.begin(), cLibPath.end());
  std::vector<Found> found;
  if (!resolve(cObjectFile, dirs, found, error))
    return 0;
  // Reading one file twice would define each of its symbols twice.
  const std::size_t repeat = firstRepeat(found);
  if (repeat < found.size()) {
    error = "mutliple inclusion of object file '" + given[repeat] + "' ";
    return 0;
  }
  cCoff.reserve(found.size());
  for (const std::string &path : cObjectFile) {
    std::unique_ptr<Coff> coff = Coff::make(path);
    // The reader and the checker report their own findings.
    if (!coff || !coff->verify())
      return 0;
    cCoff.push_back(std::move(coff));
  }
  return 1;
}

int Linker::loadLibraryFiles(std::string &error) {
  std::vector<Found> found;
  if (!resolve(cLibraryFile, {cLibPath.begin(), cLibPath.end()}, found, error))
    return 0;
  for (const std::string &path : cLibraryFile) {
    // Only the members imported are read in full, from the bytes kept; the
    // archive reader reports why a library cannot be read.
    std::unique_ptr<Archive> archive = Archive::makeForLink(path);
    if (!archive)
      return 0;
    cArchive.push_back(std::move(archive));
  }
  return 1;
}

int Linker::checkOutputsSpareInputs(std::string &error) const {
  struct Output {
    const std::string &cName;
    const char *cWhat;
    struct stat cStatus;
  };
  std::vector<Output> outputs;
  for (Output output : {Output{cOutputFile, "Output file", {}},
                        Output{cMapFile, "Map file", {}}})
    // A name that reaches no file yet cannot be an input's.
    if (!output.cName.empty() &&
        ::stat(output.cName.c_str(), &output.cStatus) == 0)
      outputs.push_back(output);
  if (outputs.empty())
    return 1;

  // The inputs as loading will find them; one not found is loading's to
  // report. Command files are already as found.
  std::vector<std::string> objectDirs{"."};
  objectDirs.insert(objectDirs.end(), cLibPath.begin(), cLibPath.end());
  const std::vector<std::string> libraryDirs(cLibPath.begin(), cLibPath.end());
  std::vector<Found> inputs;
  for (const std::string &name : cObjectFile)
    inputs.push_back(findFile(name, objectDirs));
  for (const std::string &name : cLibraryFile)
    inputs.push_back(findFile(name, libraryDirs));
  for (const std::string &name : cCommandFile) {
    inputs.emplace_back();
    inputs.back().cPath = name;
    inputs.back().cStatted = ::stat(name.c_str(), &inputs.back().cStatus) == 0;
  }

  // Only a file the output reaches under its resolved name is replaced:
  // another hard link to it keeps the input as it is.
  for (const Output &output : outputs)
    for (const Found &input : inputs)
      if (input.cStatted && sameInode(input.cStatus, output.cStatus) &&
          fileIdentity(input.cPath) == fileIdentity(output.cName)) {
        error = std::string(output.cWhat) + " '" + output.cName +
                "' would replace an input file.";
        return 0;
      }
  return 1;
}
