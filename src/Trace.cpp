#include "Trace.h"

#include <functional>
#include <map>

namespace {

// Built on first use so that it exists before any static initialiser asks,
// and never destroyed, so that a dump asked for during exit still finds
// it. Transparent, so a name is looked up without being copied.
std::map<std::string, int, std::less<>> &traceTable() {
  static auto *table = new std::map<std::string, int, std::less<>>();
  return *table;
}

// Whether some switch may be on: most runs set none, and operations that
// run thousands of times ask before every dump.
bool gAnySet = false;

} // namespace

std::string traceRegister(const std::string &name) {
  traceTable().emplace(name, 0);
  return name;
}

std::string traceSet(const std::string &name, int level) {
  traceTable()[name] = level;
  if (level != 0)
    gAnySet = true;
  return name;
}

int traceLevel(std::string_view name) {
  if (!gAnySet)
    return 0;
  const auto found = traceTable().find(name);
  return found == traceTable().end() ? 0 : found->second;
}

void traceResetAll() {
  for (auto &entry : traceTable())
    entry.second = 0;
  gAnySet = false;
}
