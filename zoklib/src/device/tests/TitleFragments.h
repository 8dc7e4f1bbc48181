#ifndef QUORVEX_DEVICE_TESTS_TITLEFRAGMENTS_H
#define QUORVEX_DEVICE_TESTS_TITLEFRAGMENTS_H

// A fragmented title as media control hands it to the device: the stream
// header (everything up to the movie box's end) and one piece per movie
// fragment (its 'moof' and the 'mdat' after it); and what ffprobe and ffmpeg
// say about the title, as the reference the device's output is held to.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MediaTitles.h"
#include "ProcessRunner.h"

namespace quorvex {
namespace device {
namespace test {

struct SplitTitle {
    std::string header;
    std::vector<std::string> fragments;
};

inline uint32_t readBE32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

inline SplitTitle splitTitle(const std::string& file) {
    SplitTitle title;
    size_t at = 0;
    std::string pendingMoof;
    while (at + 8 <= file.size()) {
        uint64_t size = readBE32(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (size == 1) size = (uint64_t(readBE32(file, at + 8)) << 32) | readBE32(file, at + 12);
        if (size == 0) size = file.size() - at;
        if (size < 8 || at + size > file.size()) break;
        const std::string box = file.substr(at, size);
        if (type == "moov") title.header = file.substr(0, at + size);
        if (type == "moof") pendingMoof = box;
        if (type == "mdat" && !pendingMoof.empty()) {
            title.fragments.push_back(pendingMoof + box);
            pendingMoof.clear();
        }
        at += size;
    }
    return title;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ProbedPacket {
    int64_t ptsMs = 0;
    int64_t dtsMs = 0;
    uint32_t size = 0;
    bool key = false;
};

// The packets of a title's first stream in file order, times in ms.
inline std::vector<ProbedPacket> probePackets(const std::string& path) {
    const auto result =
        quorvex::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "0", "-show_entries",
                                   "packet=pts_time,dts_time,size,flags", "-of", "default=nw=1", path});
    std::vector<ProbedPacket> packets;
    std::istringstream lines(result.output);
    ProbedPacket packet;
    int fields = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "pts_time") packet.ptsMs = std::llround(std::atof(value.c_str()) * 1000);
        if (key == "dts_time") packet.dtsMs = std::llround(std::atof(value.c_str()) * 1000);
        if (key == "size") packet.size = uint32_t(std::atol(value.c_str()));
        if (key == "flags") packet.key = value.find('K') != std::string::npos;
        if (++fields == 4) {
            packets.push_back(packet);
            packet = ProbedPacket();
            fields = 0;
        }
    }
    return packets;
}

// The MD5 of every decoded frame, in output order.
inline std::vector<std::string> frameMd5(const std::vector<std::string>& input) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), input.begin(), input.end());
    for (const char* tail : {"-f", "framemd5", "-"}) argv.push_back(tail);
    const auto result = quorvex::test::runCommand(argv);
    std::vector<std::string> sums;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

}  // namespace test
}  // namespace device
}  // namespace quorvex

#endif
