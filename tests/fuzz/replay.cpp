// Replays inputs through a fuzz target without libFuzzer, as the test suite runs each target: every
// file named, and every file of the directories named, is read and given to LLVMFuzzerTestOneInput
// once, in the order of their names. An input that fails ends the process as it would end a
// fuzzing run (a trap, an abort, a sanitizer report); each input is named on the standard error
// before it runs, so the last name printed is the failing one. Naming no input at all, or a path
// that does not exist, is an error: a replay of nothing has tested nothing.
//
// The targets' own output goes nowhere, as with libFuzzer's -close_fd_mask=1. The scratch files
// of this process (/tmp/fuzz_<stem>.<pid>...) are removed when every input has passed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs the arguments name, as absolute paths: a target may change its working directory.
std::vector<fs::path> inputsOf(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = fs::absolute(argv[i]);
    if (fs::is_directory(given)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& entry : fs::directory_iterator(given))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(given)) {
      inputs.push_back(given);
    } else {
      std::fprintf(stderr, "replay: %s is neither a file nor a directory\n", argv[i]);
      std::exit(2);
    }
  }
  return inputs;
}

std::vector<uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    std::exit(2);
  }
  return bytes;
}

// The scratch files and directories of this process: names "fuzz_<stem>.<pid>" followed by the
// end or a '.', owned by this user.
void removeScratch() {
  const std::string pid = "." + std::to_string(::getpid());
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator("/tmp", ignored)) {
    const std::string name = entry.path().filename();
    const std::size_t at = name.find(pid);
    if (name.rfind("fuzz_", 0) != 0 || at == std::string::npos) continue;
    const std::size_t after = at + pid.size();
    if (after != name.size() && name[after] != '.') continue;
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == ::getuid())
      fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<fs::path> inputs = inputsOf(argc, argv);
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no input to replay\n");
    return 2;
  }
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "replay: cannot silence the standard output\n");
    return 2;
  }
  for (const fs::path& input : inputs) {
    const std::vector<uint8_t> bytes = bytesOf(input);
    std::fprintf(stderr, "replay: %s\n", input.c_str());
    static const uint8_t none = 0;  // libFuzzer never passes a null pointer, even for no bytes
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
  }
  removeScratch();
  std::fprintf(stderr, "replay: %zu inputs passed\n", inputs.size());
  return 0;
}
