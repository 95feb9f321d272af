// The sky and absorption program: calibrates images against a reference image.
#include "tarvole/run.h"
#include "util/temporary_files.h"

int main(int argc, char** argv) {
  // A signal that ends the program during a write (Ctrl-C, a kill, the file-size limit, a closed
  // pipe) leaves no temporary file behind.
  util::removeTemporaryFilesOnSignals();
  return tarvole_main(argc, argv);
}
