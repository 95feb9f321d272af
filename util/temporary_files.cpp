#include "util/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

namespace util {

namespace {

// The tracked paths live in a chain of chunks of slots that only grows: a chunk is allocated and
// cleared outside the signal handler and then published by one atomic store of the pointer that
// leads to it, so that the handler walks the chain without allocating or locking, and as many files
// are tracked as a program has in flight. A slot holds a pointer to its own copy of a path, stored
// once the copy is whole; the handler sees either no path or a whole one. Chunks are never freed:
// a slot that is let go is used again.
constexpr int slotsPerChunk = 64;

struct Chunk {
  std::atomic<const char*> paths[slotsPerChunk] = {};
  std::atomic<Chunk*> next{nullptr};
};

Chunk firstChunk;

// The chunk of number index (0 for the first), or null when the chain is shorter.
Chunk* chunkAt(long index) {
  Chunk* chunk = &firstChunk;
  for (; chunk != nullptr && index > 0; --index) chunk = chunk->next.load();
  return chunk;
}

extern "C" void removeTrackedAndRaise(int signal) {
  for (Chunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
    for (std::atomic<const char*>& slot : chunk->paths)
      if (const char* path = slot.load()) ::unlink(path);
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

long trackTemporaryFile(const std::string& path) {
  std::unique_ptr<char[]> copy(new char[path.size() + 1]);
  std::memcpy(copy.get(), path.c_str(), path.size() + 1);
  Chunk* chunk = &firstChunk;
  for (long index = 0;; ++index) {
    for (int i = 0; i < slotsPerChunk; ++i) {
      const char* expected = nullptr;
      if (chunk->paths[i].compare_exchange_strong(expected, copy.get())) {
        copy.release();
        return index * slotsPerChunk + i;
      }
    }
    Chunk* next = chunk->next.load();
    if (next == nullptr) {
      // Every slot is taken: a new chunk joins the chain, whole before the handler can reach it.
      auto grown = std::make_unique<Chunk>();
      if (chunk->next.compare_exchange_strong(next, grown.get()))
        next = grown.release();  // owned by the chain from now on
    }
    chunk = next;
  }
}

void untrackTemporaryFile(long slot) {
  if (slot < 0) return;
  Chunk* chunk = chunkAt(slot / slotsPerChunk);
  if (chunk == nullptr) return;
  // The slot is emptied before the copy goes: the handler never reads a path that is freed.
  delete[] chunk->paths[slot % slotsPerChunk].exchange(nullptr);
}

void removeTemporaryFilesOnSignals() {
  static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<Chunk*>::is_always_lock_free,
                "the signal handler needs lock-free slots");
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
