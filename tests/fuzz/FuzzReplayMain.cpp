// The main of a fuzz target in the trees built without libFuzzer: each file
// named on the command line, and each file below each folder named, goes
// once through the target's LLVMFuzzerTestOneInput in name order, handed on
// as libFuzzer hands it (a heap copy of exactly its size, so that a read past
// the end is an AddressSanitizer report). Options libFuzzer reads (-name=value)
// are otherwise ignored, but for -timeout=N: an input that runs longer than N
// seconds ends the run with its name, as under libFuzzer.
//
// The run fails when nothing is named, a name is missing, or the whole set
// holds no file: a target whose seeds are gone must not pass by replaying
// nothing.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Defined by the targets that set themselves up once (or add options).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// Seeds are small files; anything larger is a mistake in the corpus.
constexpr std::uintmax_t kMaxInputBytes = 16u << 20;

// The input that runs now, for the time limit's message.
const char* g_current = "";

void onTimeLimit(int) {
    static const char prefix[] = "fuzz replay: time limit exceeded on ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = write(STDERR_FILENO, g_current, std::strlen(g_current));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(1);
}

void report(const std::string& message) {
    std::fprintf(stderr, "fuzz replay: %s\n", message.c_str());
}

// Appends the regular files a name stands for, a folder's in name order.
bool collect(const fs::path& name, std::vector<fs::path>& inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(name, error);
    if (!fs::exists(status)) {
        report(name.string() + ": no such file or folder");
        return false;
    }
    if (!fs::is_directory(status)) {
        inputs.push_back(name);
        return true;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(name, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) found.push_back(it->path());
    if (error) {
        report(name.string() + ": " + error.message());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

bool replay(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        report(path.string() + ": " + error.message());
        return false;
    }
    if (size > kMaxInputBytes) {
        report(path.string() + ": larger than a seed may be");
        return false;
    }
    std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(data.get()), std::streamsize(size)) ||
        file.gcount() != std::streamsize(size)) {
        report(path.string() + ": unreadable");
        return false;
    }
    std::printf("fuzz replay: %s (%ju bytes)\n", path.c_str(), size);
    std::fflush(stdout);
    g_current = path.c_str();
    const int result = LLVMFuzzerTestOneInput(data.get(), size_t(size));
    // libFuzzer reserves every other value.
    if (result != 0 && result != -1) {
        report(path.string() + ": the target returned " + std::to_string(result));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize && LLVMFuzzerInitialize(&argc, &argv) != 0) {
        report("initialisation failed");
        return 1;
    }
    unsigned timeLimit = 0;
    std::vector<fs::path> inputs;
    bool named = false;
    bool found = true;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            if (std::strncmp(argv[i], "-timeout=", 9) == 0)
                timeLimit = unsigned(std::strtoul(argv[i] + 9, nullptr, 10));
            continue;
        }
        named = true;
        found = collect(argv[i], inputs) && found;
    }
    if (!named) {
        report("usage: " + std::string(argv[0]) + " [-timeout=N] <seed file or folder>...");
        return 1;
    }
    if (!found) return 1;
    if (inputs.empty()) {
        report("no seed to replay");
        return 1;
    }
    if (timeLimit > 0) signal(SIGALRM, onTimeLimit);
    for (const fs::path& input : inputs) {
        alarm(timeLimit);
        if (!replay(input)) return 1;
        alarm(0);
    }
    std::printf("fuzz replay: passed, %zu inputs\n", inputs.size());
    return 0;
}
