// The overlap cutter: cuts images of one pixel scale to one common pixel frame.
#include "brisel/brisel_run.h"
#include "util/temporary_files.h"

int main(int argc, char** argv) {
  // A signal that ends the program during a write (Ctrl-C, a kill, the file-size limit, a closed
  // pipe) leaves no temporary file behind.
  util::removeTemporaryFilesOnSignals();
  return brisel_run(argc, argv, 2);
}
