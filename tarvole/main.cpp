// The sky and absorption program: calibrates images against a reference image.
#include <malloc.h>

#include <climits>

#include "tarvole/run.h"
#include "util/temporary_files.h"

int main(int argc, char** argv) {
  // A signal that ends the program during a write (Ctrl-C, a kill, the file-size limit, a closed
  // pipe) leaves no temporary file behind.
  util::removeTemporaryFilesOnSignals();
  // Freed images stay with the process for the next of their size: a run makes and drops many
  // images of the frame's size, and each taken fresh from the kernel is faulted in and cleared
  // page by page (at 4096² about a third of the run's system time). Kept in the heap instead of
  // mapped and unmapped one by one, and never trimmed, they are reused as they are. The difference-
  // imaging reference step returns its memory to the system at its end all the same
  // (make_dia_reference_products), so that the fit after it has a peak of its own.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  return tarvole_main(argc, argv);
}
