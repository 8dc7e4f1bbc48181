// mp4dump FILE [--fragment N]
// Prints the box tree of an MP4 file and the records a parse hands on
// (tracks, codec data, sample tables, fragments with their samples and
// encryption entries). With --fragment N only the movie header and the N-th
// movie fragment (counted from 1) are read, as the playback device reads them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Parse.h"
#include "RecordingContext.h"

using namespace quorvex::containerlib::mp4parser;

namespace {

int usage() {
    fprintf(stderr, "usage: mp4dump FILE [--fragment N]\n");
    return 2;
}

const char* statusText(int status) {
    switch (status) {
        case 0:
            return "complete";
        case 2:
            return "read failure or end of data";
        case 3:
            return "box smaller than its header";
        case 4:
            return "a second box where one is allowed";
        case 5:
            return "a required box missing";
        default:
            return "stopped by a hook";
    }
}

void printRecords(const RecordingContext& context) {
    printf("--- records\n");
    for (const std::string& line : context.lines()) printf("%s\n", line.c_str());
}

// Offsets and sizes of the top-level boxes, from their headers alone.
std::vector<std::pair<uint64_t, uint64_t>> topLevelFragments(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> fragments;
    uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        MemByteStream stream(bytes.data() + at,
                             static_cast<uint32_t>(std::min<uint64_t>(bytes.size() - at, 16)));
        uint64_t size = 0;
        const bool moof = isMovieFragmentNext(stream, size);
        if (size < 8) break;
        if (moof) fragments.emplace_back(at, size);
        at += size;
    }
    return fragments;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--fragment") == 0)) return usage();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "mp4dump: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    if (argc == 2) {
        BoxList boxes;
        RecordingContext context;
        parseFile(boxes, context, bytes.data(), bytes.size());
        dumpBoxes(boxes);
        printRecords(context);
        printf("--- status %d (%s)\n", context.status, statusText(context.status));
        return 0;
    }

    char* end = nullptr;
    const long wanted = strtol(argv[3], &end, 10);
    const auto fragments = topLevelFragments(bytes);
    if (*end || wanted < 1 || static_cast<size_t>(wanted) > fragments.size()) {
        fprintf(stderr, "mp4dump: no fragment %s: %s has %zu movie fragments\n", argv[3], argv[1], fragments.size());
        return 1;
    }
    // The movie header first, for the fragment defaults and the encryption values.
    RecordingContext context;
    BoxList header;
    parseFile(header, context, bytes.data(), fragments.front().first);
    const uint32_t isEncrypted = context.defaultIsEncrypted, ivSize = context.defaultIvSize;
    std::vector<std::shared_ptr<TrackContext>> tracks = context.tracks;
    RecordingContext fragmentContext;
    fragmentContext.tracks = tracks;
    fragmentContext.defaultIsEncrypted = isEncrypted;
    fragmentContext.defaultIvSize = ivSize;
    const auto& fragment = fragments[wanted - 1];
    // Positions stay those of the file: the stream is read from its start.
    MemByteStream stream(bytes.data(), static_cast<uint32_t>(fragment.first + fragment.second));
    stream.skip(fragment.first);
    BoxList boxes;
    parseFragmentBoxes(boxes, fragmentContext, stream);
    dumpBoxes(boxes);
    printf("--- records\n");
    for (const std::string& line : fragmentContext.fragmentLines) printf("%s\n", line.c_str());
    printf("--- status %d (%s)\n", fragmentContext.status, statusText(fragmentContext.status));
    return 0;
}
