// Runs a fuzz target's entry point once over every file named on the command line or lying in a
// folder named there, so the normal build replays the seeds and the saved findings without
// libFuzzer. A folder that does not exist counts as empty (git keeps no empty folders), but a
// run that finds no input at all fails: that is a wrong path, not a clean pass.
//
// The inputs run on a thread with a 256 KiB stack, a 32nd of the usual 8 MiB, as run.sh runs the
// fuzzers: recursion that grows with the input's nesting then shows on inputs 32 times smaller,
// within the fuzzers' reach and small enough to keep as regression cases.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool readFile(const fs::path& path, std::string& into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

struct Replay {
  std::vector<fs::path> inputs;
  int status = 0;
};

void* replayAll(void* arg) {
  auto& replay = *static_cast<Replay*>(arg);
  std::string data;
  for (const auto& path : replay.inputs) {
    if (!readFile(path, data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      replay.status = 1;
      return nullptr;
    }
    // A copy of exactly the input's size, so a read past its end shows under AddressSanitizer.
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), copy.size());
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
  }
  return nullptr;
}

constexpr std::size_t kStackBytes = 256 << 10;

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(arg, ec)) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::exists(arg, ec)) {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  Replay replay{.inputs = std::move(inputs)};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 1;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
                       pthread_create(&thread, &attr, replayAll, &replay) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fprintf(stderr, "cannot start the replay thread\n");
    return 1;
  }
  pthread_join(thread, nullptr);
  if (replay.status != 0) return replay.status;
  std::printf("replayed %zu inputs\n", replay.inputs.size());
  return 0;
}
