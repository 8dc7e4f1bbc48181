// Timed-text parsing from the zlib form, as the subtitle download hands it
// over, against python3 reading the same paragraphs (zlib.decompress plus
// xml.etree, times and text), in the same run, for documents of 1 and 10 MB
// inflated. Also the parser's peak memory, measured in a child process of
// its own (VmHWM before and after the parse), against the compressed size.
// Each time is the best of several runs.
//   scripts/configure build && cmake --build build --target dfxp_parse_bench
//   build/bench/dfxp_parse_bench
#include "BenchSmoke.h"
#include "DfxpParser.h"
#include "TestPaths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quorvex::xml::DfxpParser;
using Clock = std::chrono::steady_clock;

const std::string kWriter = quorvex::test::sourcePath("tests/media/dfxp_writer.py");

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    pclose(pipe);
    return out;
}

long vmHwmKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// One parse; the number of entries, or -1 on failure, and what the entries
// it keeps hold (records and text).
long parseOnce(const std::string& compressed, size_t* kept = nullptr) {
    DfxpParser parser(true);
    if (!parser.parse(compressed).ok()) return -1;
    long count = 0;
    size_t bytes = 0;
    while (auto entry = parser.nextSubtitle()) {
        ++count;
        bytes += sizeof(DfxpParser::Subtitle) + entry->text.capacity() + 2 * sizeof(void*);
    }
    if (kept) *kept = bytes;
    return count;
}

// In the child: the growth of the peak resident size over one parse.
int childMeasure(const char* path) {
    const std::string compressed = readFile(path);
    const long before = vmHwmKb();
    size_t kept = 0;
    const long count = parseOnce(compressed, &kept);
    std::printf("%ld %ld %zu\n", vmHwmKb() - before, count, kept / 1024);
    return count < 0 ? 1 : 0;
}

void measureDocument(const char* self, const std::string& folder, size_t inflated) {
    const std::string path = folder + "/long" + std::to_string(inflated) + ".z";
    const std::string made =
        run("/usr/bin/python3 " + kWriter + " long " + path + " " + std::to_string(inflated));
    const std::string compressed = readFile(path);
    double best = 1e9;
    long count = 0;
    for (int i = 0; i < bench::smokeOr(10, 1); ++i) {
        const auto start = Clock::now();
        count = parseOnce(compressed);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    double python = 0;
    long pythonCount = 0;
    std::sscanf(
        run("/usr/bin/python3 " + kWriter + " read " + path + " " + bench::smokeOr<std::string>("3", "1"))
            .c_str(),
        "%lf %ld", &python, &pythonCount);
    long growthKb = 0, childCount = 0, keptKb = 0;
    std::sscanf(run(std::string(self) + " --child " + path).c_str(), "%ld %ld %ld", &growthKb, &childCount,
                &keptKb);
    std::printf("%5.1f MB inflated, %7zu bytes compressed, %ld paragraphs (python %ld)\n", inflated / 1e6,
                compressed.size(), count, pythonCount);
    std::printf("  parser %.1f ms (%.1f MB/s inflated), python %.1f ms: %.2fx python's speed\n", best * 1e3,
                inflated / best / 1e6, python * 1e3, python / best);
    std::printf(
        "  peak resident growth over the parse %ld KiB = %.2fx the compressed size; the entries keep\n"
        "  %ld KiB of it, the rest (%ld KiB) is %.2fx the compressed size\n",
        growthKb, growthKb * 1024.0 / compressed.size(), keptKb, growthKb - keptKb,
        (growthKb - keptKb) * 1024.0 / compressed.size());
    (void)made;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return childMeasure(argv[2]);
    char folder[] = "/tmp/dfxp_bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string self = argv[0];
    // A smoke run parses a document of 100 kB.
    for (const size_t inflated : bench::smokeOr<std::vector<size_t>>({1000000, 10000000}, {100000}))
        measureDocument(self.c_str(), folder, inflated);
    run(std::string("rm -rf ") + folder);
    return 0;
}
