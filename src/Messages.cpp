#include "Messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

namespace {

struct MessageState {
  std::int32_t cWarnings = 0;
  std::int32_t cErrors = 0;
  std::int32_t cVerbose = 0;
  std::int32_t cQuiet = 0;
};

MessageState gState;

bool gEndingOutOfMemory = false;

// The message is said once: a block that the exit itself cannot get ends
// the process at once.
void outOfMemory() {
  if (gEndingOutOfMemory)
    std::_Exit(1);
  gEndingOutOfMemory = true;
  std::fputs("out of memory\n", stderr);
  endProgram(1);
}

} // namespace

void setVerbose(int value) { gState.cVerbose = value; }
void setQuiet(int value) { gState.cQuiet = value; }
int isQuiet() { return gState.cQuiet; }
int errorCount() { return gState.cErrors; }
int warningCount() { return gState.cWarnings; }

void report(MessageKind kind, const std::string & /*context*/,
            const std::string &text, int fatal) {
  if (kind == MessageKind::Warning) {
    ++gState.cWarnings;
    if (gState.cQuiet == 0 && gState.cVerbose != 0)
      std::cerr << "Warning - " << text << '\n';
  } else {
    ++gState.cErrors;
    if (gState.cQuiet == 0)
      std::cerr << "Error - " << text << '\n';
  }
  if (gState.cQuiet == 0)
    std::cout.flush();
  if (fatal != 0)
    printSummaryAndExit(255);
}

void reportStream(MessageKind kind, const std::string &context,
                  std::ostringstream &text, int fatal) {
  std::string message = text.str();
  text.str(std::string());
  text.clear();
  report(kind, context, message, fatal);
}

void printSummaryAndExit(int exitCode) {
  if (gState.cQuiet == 0) {
    std::cout.flush();
    std::cout << "Errors    : " << gState.cErrors << '\n';
    if (gState.cVerbose != 0)
      std::cout << "Warnings  : " << gState.cWarnings << '\n';
    std::cout << '\n';
    std::cout.flush();
    std::cerr.flush();
  }
  endProgram(exitCode);
}

#ifdef ORVANE_FUZZ_BUILD
void endProgram(int exitCode) { throw ProgramEnd{exitCode}; }

void resetMessages() {
  gState = MessageState();
  // An input that ran out of memory threw back to the target; the next one
  // starts afresh.
  gEndingOutOfMemory = false;
}
#else
namespace {

// What a program writes to standard output (a listing, the summary) sits
// in the stream's buffer until the end: a write that failed there, on a
// full disk or a closed descriptor, shows only in the stream's state and
// in the close. A standard output closed from the start fails only once
// written to.
bool standardOutputFailed() {
  std::cout.flush();
  bool failed = std::cout.bad();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    failed = true;
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF)
    failed = true;
  return failed;
}

} // namespace

void endProgram(int exitCode) {
  if (standardOutputFailed()) {
    if (gState.cQuiet == 0)
      std::fputs("Error - Could not write to standard output.\n", stderr);
    if (exitCode == 0)
      exitCode = 1;
  }
  std::exit(exitCode);
}
#endif

namespace {

// A program started with standard output or error closed would otherwise
// get that number for the first file it opens, and its messages would be
// written into an output. A read-only /dev/null holds the place: writes to
// it fail as they would to the closed descriptor.
void holdStandardDescriptors() {
  for (int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != descriptor) {
      dup2(placeholder, descriptor);
      ::close(placeholder);
    }
  }
}

} // namespace

void initProgramStreams() {
  holdStandardDescriptors();
  std::cerr.tie(&std::cout);
  std::set_new_handler(outOfMemory);
}

bool hasQuietSwitch(int argc, char **argv) {
  return std::any_of(argv + std::min(argc, 1), argv + argc, [](const char *a) {
    const std::string arg = a;
    return arg == "-q" || arg == "/q" || arg == "-Q" || arg == "/Q";
  });
}
