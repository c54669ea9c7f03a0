/*
 * Classifies a path as an object, library or command file by its extension, compared without case,
 * when the file name is longer than the extension and starts with an ASCII letter or digit.
 */
#include "ObjectFileNames.h"

#include "FileInfo.h"
#include "TextUtil.h"

namespace {

bool hasNamedExtension(const std::string &path, const std::string &ext) {
  const FileInfo info(path);
  const std::string name = info.name();
  return name.size() > ext.size() && isAsciiAlnum(name[0]) &&
         equalsIgnoringCase(info.ext(), ext);
}

} // namespace

bool isObjectFile(const std::string &path) {
  return hasNamedExtension(path, ".o");
}

bool isLibraryFile(const std::string &path) {
  return hasNamedExtension(path, ".lib");
}

bool isCommandFile(const std::string &path) {
  return hasNamedExtension(path, ".lkr");
}
