#include "util/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <vector>

namespace util {

namespace {

// A fixed table, so that the signal handler reads it without allocating or locking. A slot is
// free, being filled (its path not yet whole) or ready; the handler only reads ready slots.
constexpr int slotCount = 64;
constexpr std::size_t pathBytes = 4096;
enum SlotState : int { freeSlot = 0, fillingSlot = 1, readySlot = 2 };

struct Slot {
  std::atomic<int> state{freeSlot};
  char path[pathBytes];
};

Slot slots[slotCount];

extern "C" void removeTrackedAndRaise(int signal) {
  for (Slot& slot : slots)
    if (slot.state.load() == readySlot) ::unlink(slot.path);
  // The signal is blocked while its handler runs: raised again with the default action, it ends
  // the process as soon as the handler returns, with the status a caller expects of it.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Every signal that a handler can catch and whose default action ends the process, with or
// without a core dump: the job-control, child and window signals, whose default is to stop,
// continue or nothing, are left out.
std::vector<int> terminatingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  // The real-time signals (those the C library keeps for itself lie below SIGRTMIN).
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

}  // namespace

int trackTemporaryFile(const std::string& path) {
  if (path.size() >= pathBytes) return -1;
  for (int i = 0; i < slotCount; ++i) {
    int expected = freeSlot;
    if (!slots[i].state.compare_exchange_strong(expected, fillingSlot)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(readySlot);
    return i;
  }
  return -1;
}

void untrackTemporaryFile(int slot) {
  if (slot >= 0 && slot < slotCount) slots[slot].state.store(freeSlot);
}

void removeTemporaryFilesOnSignals() {
  static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");
  struct sigaction action {};
  action.sa_handler = removeTrackedAndRaise;
  // Every other signal waits while one handler removes the files.
  sigfillset(&action.sa_mask);
  for (int signal : terminatingSignals()) {
    // A signal whose action was chosen before the program began keeps it: one ignored by whoever
    // started the program (nohup, a shell's trap '' XFSZ, which makes a write beyond the file-size
    // limit fail instead) stays ignored, one handled by a runtime (a sanitizer's report of a
    // fault) stays handled.
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace util
