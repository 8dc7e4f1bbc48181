// mp4dump FILE [--fragment N]
// Prints the box tree of an MP4 file and the records a parse hands on
// (tracks, codec data, sample tables, fragments with their samples and
// encryption entries). With --fragment N only the movie header and the N-th
// movie fragment (counted from 1) are read, as the playback device reads them.
// Either way the file is then read as the streaming engine reads it before
// it downloads fragments (its media file, with its own checks, over the
// ranges it asks for). Exits 0 for a file that parses and that the streaming
// reader takes, 1 with a message naming the box and its offset for one that
// does not, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BoxReadHandler.h"
#include "IAseConfigParameter.h"
#include "IsoMediaFile.h"
#include "Manifest.h"
#include "MediaFileFactory.h"
#include "MediaFileFeeder.h"
#include "Parse.h"
#include "RecordingContext.h"

using namespace quorvex::containerlib::mp4parser;
namespace ase = quorvex::ase;

namespace {

// What the parser's 32-bit memory stream can hold.
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFEu;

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

// A box type as text: its four characters, any that do not print escaped.
std::string typeText(uint32_t type) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(type >> shift);
        char escaped[5];
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

std::string boxText(const BoxHeader& box) {
    return "box '" + typeText(box.type) + "' at offset " + std::to_string(box.offset);
}

int fail(const char* file, const std::string& problem) {
    fprintf(stderr, "mp4dump: %s: %s\n", file, problem.c_str());
    return 1;
}

void printRecords(const std::vector<std::string>& lines) {
    printf("--- records\n");
    for (const std::string& line : lines) printf("%s\n", line.c_str());
}

// Every top-level box, walked with the parser's checked reader: each header
// must be whole and each box must end inside the file. Empty when they do,
// else what is wrong and where.
std::string walkTopLevel(const std::vector<uint8_t>& bytes, std::vector<BoxHeader>& boxes) {
    MemByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Reader file(&stream, bytes.size());
    while (!file.atEnd()) {
        BoxHeader box;
        const uint64_t at = file.position();
        const int status = readBoxHeader(file, box);
        if (status == 2)
            return "box header at offset " + std::to_string(at) + " cut short by the end of the file";
        if (status == 3)
            return boxText(box) + ": size " + std::to_string(box.size) + " is below its header's " +
                   std::to_string(box.headerLength) + " bytes";
        if (box.toEnd) box.size = box.headerLength + file.remaining();
        if (!file.skip(box.size - box.headerLength))
            return boxText(box) + ": size " + std::to_string(box.size) + " runs past the end of the file (" +
                   std::to_string(bytes.size()) + " bytes)";
        boxes.push_back(box);
    }
    return std::string();
}

// The streaming engine's parameters, all at their defaults.
class DefaultParameters : public ase::IAseConfigParameter {
public:
    std::string getParameter(const std::string&) const override { return std::string(); }
    void setParameter(const std::string&, const std::string&) override {}
};

// The streaming reader's verdict on the file: empty when it takes the file
// (its movie box and its whole index), else why not, named by the top-level
// box the reader stopped in.
std::string readerProblem(const std::vector<uint8_t>& bytes, const std::vector<BoxHeader>& walked) {
    auto stream = std::make_shared<ase::ManifestStream>(
        std::make_shared<ase::ManifestTrack>(std::make_shared<ase::Manifest>(ase::TimeValue(0, 1))));
    stream->mimeType.parse("video/x-qvrx-mp4");
    std::shared_ptr<ase::IMediaFile> file;
    int result = ase::createMediaFile(std::make_shared<DefaultParameters>(), stream, file);
    ase::MediaFileFeeder feeder;
    if (!result) {
        // Each range answer tells the reader the file's size, as the
        // engine's Content-Range does: the index is checked against it.
        feeder.fetch = ase::MediaFileFeeder::fromMemory(std::string(bytes.begin(), bytes.end()));
        feeder.resourceSize = bytes.size();
        result = feeder.run(*file);
    }
    printf("--- reader %d (%s), %zu ranges asked for\n", result, ase::MediaFileFeeder::resultText(result),
           feeder.ranges.size());
    if (!result && file->hasHeader() && file->isIndexComplete()) return std::string();
    std::string where;
    if (const auto walker = std::dynamic_pointer_cast<ase::IsoMediaFile>(file)) {
        where = "offset " + std::to_string(walker->walkerOffset()) + ": ";
        for (const BoxHeader& box : walked)
            if (static_cast<int64_t>(box.offset) == walker->walkerOffset()) where = boxText(box) + ": ";
    }
    if (result)
        return where + "the streaming reader refuses the file (" + std::to_string(result) + ", " +
               ase::MediaFileFeeder::resultText(result) + ")";
    return where + "the streaming reader finds no " + (file->hasHeader() ? "complete index" : "movie box");
}

// The parse's failure, named by the top-level box it stopped in (the first
// one it did not take), or empty when it took them all.
std::string parseFailure(int status, size_t parsed, const std::vector<BoxHeader>& boxes) {
    if (status == 0) return std::string();
    const std::string where = parsed < boxes.size() ? boxText(boxes[parsed]) + ": " : std::string();
    return where + statusText(status);
}

int dumpFile(const char* name, const std::vector<uint8_t>& bytes, const std::vector<BoxHeader>& walked) {
    MemByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Reader reader(&stream, bytes.size());
    BoxList boxes;
    RecordingContext context;
    parseFile(boxes, context, reader);
    dumpBoxes(boxes);
    printRecords(context.lines());
    printf("--- status %d (%s)\n", context.status, statusText(context.status));
    std::string failure = parseFailure(context.status, boxes.size(), walked);
    if (failure.empty()) failure = readerProblem(bytes, walked);
    return failure.empty() ? 0 : fail(name, failure);
}

int dumpFragment(const char* name, const std::vector<uint8_t>& bytes, const std::vector<BoxHeader>& walked,
                 const char* number) {
    std::vector<BoxHeader> fragments;
    for (const BoxHeader& box : walked)
        if (box.type == boxtype::MOOF) fragments.push_back(box);
    char* end = nullptr;
    const long wanted = strtol(number, &end, 10);
    if (*end || wanted < 1 || static_cast<size_t>(wanted) > fragments.size()) {
        fprintf(stderr, "mp4dump: no fragment %s: %s has %zu movie fragments\n", number, name,
                fragments.size());
        return 1;
    }
    // The movie header first, for the fragment defaults and the encryption values.
    RecordingContext context;
    BoxList header;
    parseFile(header, context, bytes.data(), fragments.front().offset);
    RecordingContext fragmentContext;
    fragmentContext.tracks = context.tracks;
    fragmentContext.defaultIsEncrypted = context.defaultIsEncrypted;
    fragmentContext.defaultIvSize = context.defaultIvSize;
    const BoxHeader& fragment = fragments[wanted - 1];
    // Positions stay those of the file: the stream is read from its start.
    MemByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.skip(fragment.offset);
    Reader reader(&stream, fragment.size);
    BoxList boxes;
    parseFragmentBoxes(boxes, fragmentContext, reader);
    dumpBoxes(boxes);
    printRecords(fragmentContext.fragmentLines);
    printf("--- status %d (%s)\n", fragmentContext.status, statusText(fragmentContext.status));
    std::string failure = parseFailure(fragmentContext.status, 0, {fragment});
    if (failure.empty()) failure = readerProblem(bytes, walked);
    return failure.empty() ? 0 : fail(name, failure);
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
    if (bytes.size() > MAX_FILE_SIZE) return fail(argv[1], "larger than the parser reads (4 GiB)");
    std::vector<BoxHeader> walked;
    const std::string broken = walkTopLevel(bytes, walked);
    if (!broken.empty()) return fail(argv[1], broken);
    return argc == 2 ? dumpFile(argv[1], bytes, walked) : dumpFragment(argv[1], bytes, walked, argv[3]);
}
