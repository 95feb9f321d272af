// The one way the engine ends the process (constructor arguments it cannot use, an exception in a
// fit or a convolution). Private to the difference-imaging library.
#ifndef DIA_DIA_FATAL_H
#define DIA_DIA_FATAL_H

#include <string>

// Ends the process through endProcess after flushing standard output: the message and a line
// end on standard error, then exit with the status.
[[noreturn]] void dia_fatal(const std::string& message, int status);

#endif
