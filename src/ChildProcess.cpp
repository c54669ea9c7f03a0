#include "ChildProcess.h"

#include "SafeFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char **environ;

namespace {

const int kPassedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read and written by the signal handler: lock-free atomics only.
std::atomic<int> gCaughtSignal{0};
std::atomic<pid_t> gChild{0};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free,
              "a signal handler reads and writes these");

// A build tool that stops a step signals only the process it started: the
// child must hear of it too, or it goes on writing its outputs alone.
void passOn(int signal) {
  int none = 0;
  gCaughtSignal.compare_exchange_strong(none, signal);
  const pid_t child = gChild.load();
  if (child > 0)
    kill(child, signal);
}

void catchSignals() {
  static const bool installed =
      (handleSignalsUnlessIgnored({SIGTERM, SIGINT, SIGHUP}, passOn), true);
  (void)installed;
}

sigset_t passedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kPassedSignals)
    sigaddset(&set, signal);
  return set;
}

// Ends the process by the signal it caught, as if it had never caught it;
// nothing when none came.
void endByCaughtSignal() {
  const int signal = gCaughtSignal.load();
  if (signal == 0)
    return;
  std::signal(signal, SIG_DFL);
  const sigset_t set = passedSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  std::_Exit(128 + signal);
}

} // namespace

ChildOutcome runChild(const std::string &program,
                      const std::vector<std::string> &args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);

  catchSignals();
  // Held back from the check until the child's number is known, so that
  // none falls between them unpassed; the child starts with them open.
  const sigset_t passed = passedSignals();
  sigset_t open;
  sigprocmask(SIG_BLOCK, &passed, &open);
  endByCaughtSignal();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &open);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  ChildOutcome outcome;
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), nullptr, &attributes,
                           argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    sigprocmask(SIG_SETMASK, &open, nullptr);
    outcome.cErrorNumber = error;
    return outcome;
  }
  outcome.cStarted = true;
  gChild.store(pid);
  sigprocmask(SIG_SETMASK, &open, nullptr);

  // The child is left unreaped until it no longer counts as the one to
  // pass signals to: its number cannot go to another process meanwhile.
  siginfo_t ended;
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) !=
             0 &&
         errno == EINTR) {
  }
  gChild.store(0);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  endByCaughtSignal();
  // A lost child or one ended by a signal did not succeed; only a normal
  // exit carries a status worth passing on.
  if (waited < 0 || !WIFEXITED(status))
    outcome.cExitCode = 1;
  else
    outcome.cExitCode = WEXITSTATUS(status);
  return outcome;
}
