// mp4dump's verdict is the streaming reader's: over the test titles and
// copies of them with their vendor header and index crafted, the tool exits
// 0, dumping the whole file or one fragment, exactly for the files that the
// reader takes (its header and its whole index), and it names the box the
// reader stopped in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MediaFileDriver.h"
#include "MediaTitles.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

using namespace quorvex::ase;
using namespace quorvex::test;

namespace {

// The reader run over the file as the engine runs it, each range answer
// telling the file's size (its Content-Range): 0 when it has the header and
// the whole index, the media file's error, or -15 for a file that ends
// before its index does.
int readerVerdict(const std::string& bytes) {
    auto file = makeMediaFile("video/x-qvrx-mp4");
    MediaFileFeeder feeder;
    feeder.fetch = MediaFileFeeder::fromMemory(bytes);
    feeder.resourceSize = bytes.size();
    const int result = feeder.run(*file);
    if (result) return result;
    return file->hasHeader() && file->isIndexComplete() ? 0 : MF_MALFORMED;
}

// mp4dump's exit code and what it wrote to standard error.
CommandResult dump(const std::string& file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {
        "timeout", "20", "/bin/sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", programPath("mp4dump"), file};
    argv.insert(argv.end(), options.begin(), options.end());
    return runCommand(argv);
}

std::string titleBytes(const std::string& name) {
    const std::vector<uint8_t> bytes = readTitle(name);
    return std::string(bytes.begin(), bytes.end());
}

// Positions in a vendor-indexed title: the header box's fields (after its
// version and flags: file size, timescale, duration, two more, then in
// version 1 the index's offset and size) and the index's 'tfra' entries.
struct VendorLayout {
    explicit VendorLayout(const std::string& title) {
        fields = title.find("QuorvexPiffStrm!") + 16 + 4;
        const size_t tfra = title.find("tfra", title.find("QuorvexTrakIndex"));
        // Version and flags, track id, the length fields, the entry count.
        entries = tfra + 4 + 4 + 4 + 4 + 4;
    }
    size_t fields = 0;
    size_t entries = 0;
    static constexpr size_t FILE_SIZE = 0, TIMESCALE = 8, DURATION = 16, INDEX_OFFSET = 40, INDEX_SIZE = 48;
};

// Positions in a title's segment index ('sidx'): its first offset and the
// first reference's size (31 bits after the reference type's).
struct SidxLayout {
    explicit SidxLayout(const std::string& title) {
        const size_t box = title.find("sidx") - 4;
        const bool version1 = title[box + 8] != 0;
        // Size, type, version and flags, reference id, timescale, then the
        // earliest time and the first offset (64-bit in version 1).
        firstOffset = box + 20 + (version1 ? 8 : 4);
        offsetBytes = version1 ? 8 : 4;
        firstReference = firstOffset + offsetBytes + 4;
    }
    size_t firstOffset = 0;
    size_t offsetBytes = 0;
    size_t firstReference = 0;
};

struct Crafted {
    const char* name;
    const char* title;
    std::function<void(std::string&, const VendorLayout&)> edit;
    // Whether the reader takes the file (its size from the transport).
    bool taken = false;
};

void setField(std::string& title, size_t at, uint64_t value, size_t bytes = 8) {
    title.replace(at, bytes, bytes == 8 ? be64(value) : be32(static_cast<uint32_t>(value)));
}

TEST(Mp4dumpVerdictTest, TheToolTakesExactlyWhatTheReaderTakes) {
    ASSERT_FALSE(mediaTitles().empty());
    const auto field = [](size_t offset, uint64_t value, size_t bytes = 8) {
        return [=](std::string& title, const VendorLayout& at) {
            setField(title, at.fields + offset, value, bytes);
        };
    };
    const Crafted crafted[] = {
        // The first range answer told the file's size: the header's other
        // one is logged and goes unused.
        {"w_filesize_huge", "vendor_v1", field(VendorLayout::FILE_SIZE, uint64_t(1) << 40), true},
        {"w_filesize_small", "vendor_v1", field(VendorLayout::FILE_SIZE, 10)},
        {"w_timescale_zero", "vendor_v1", field(VendorLayout::TIMESCALE, 0)},
        // All ones is no duration, and the movie box gives none either.
        {"w_duration_max", "vendor_v1", field(VendorLayout::DURATION, ~uint64_t(0))},
        {"w_duration_max_v0", "vendor_v0", field(VendorLayout::DURATION, ~uint64_t(0))},
        {"w_duration_short", "vendor_v1", field(VendorLayout::DURATION, 1)},
        {"w_index_at_0", "vendor_v1", field(VendorLayout::INDEX_OFFSET, 0)},
        {"w_index_size_8", "vendor_v1", field(VendorLayout::INDEX_SIZE, 8, 4)},
        {"w_index_past_the_file", "vendor_v1",
         [](std::string& title, const VendorLayout& at) {
             setField(title, at.fields + VendorLayout::INDEX_OFFSET, title.size() - 50);
             setField(title, at.fields + VendorLayout::INDEX_SIZE, 100, 4);
         }},
        {"w_index_not_at_a_box", "vendor_v1",
         [](std::string& title, const VendorLayout& at) {
             const size_t index = title.find("QuorvexPiffIndex") - 8;
             setField(title, at.fields + VendorLayout::INDEX_OFFSET, index + 1);
         }},
        {"w_entries_out_of_order", "vendor_v1",
         [](std::string& title, const VendorLayout& at) {
             // Version 1 entries: 64-bit time and offset, three 1-byte numbers.
             const std::string first = title.substr(at.entries, 19),
                               second = title.substr(at.entries + 19, 19);
             title.replace(at.entries, 19, second);
             title.replace(at.entries + 19, 19, first);
         }},
        {"w_track_index_renamed", "vendor_v1",
         [](std::string& title, const VendorLayout&) { title[title.find("QuorvexTrakIndex") + 15] = 'X'; }},
        {"w_v0_index_renamed", "vendor_v0",
         [](std::string& title, const VendorLayout&) { title[title.find("QuorvexPiffIndex") + 15] = 'X'; }},
        // A segment index that only the file's size refutes: the engine
        // knows it from each range answer.
        {"w_sidx_first_offset_past_the_file", "dash_v1",
         [](std::string& title, const VendorLayout&) {
             const SidxLayout at(title);
             setField(title, at.firstOffset, title.size(), at.offsetBytes);
         }},
        {"w_sidx_reference_past_the_file", "dash_v1",
         [](std::string& title, const VendorLayout&) {
             setField(title, SidxLayout(title).firstReference, title.size(), 4);
         }},
    };
    TempDir folder;
    for (const char* title : {"vendor_v0", "vendor_v1", "vendor_audio", "dash_v1", "piff"}) {
        SCOPED_TRACE(title);
        ASSERT_EQ(0, readerVerdict(titleBytes(title)));
        EXPECT_EQ(0, dump(titlePath(title)).exitCode);
        EXPECT_EQ(0, dump(titlePath(title), {"--fragment", "1"}).exitCode);
    }
    for (const Crafted& c : crafted) {
        SCOPED_TRACE(c.name);
        std::string bytes = titleBytes(c.title);
        c.edit(bytes, VendorLayout(bytes));
        const int verdict = readerVerdict(bytes);
        ASSERT_EQ(c.taken, verdict == 0) << verdict;
        const std::string file = folder.write(std::string(c.name) + ".mp4", bytes);
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--fragment", "1"}}) {
            SCOPED_TRACE(options.empty() ? "whole file" : "fragment 1");
            const CommandResult result = dump(file, options);
            EXPECT_EQ(c.taken ? 0 : 1, result.exitCode) << result.output;
            // Named by the box where the parser or the reader stopped.
            if (!c.taken) {
                EXPECT_EQ(0u, result.output.find("mp4dump: " + file + ": box '")) << result.output;
            }
        }
    }
}

}  // namespace
