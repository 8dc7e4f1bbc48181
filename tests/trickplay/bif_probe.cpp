// bif_probe URL [--out FOLDER] TIME...: opens a BIF file with the trick-play
// manager, and for each time (ms) moves the playback position there and asks
// for its thumbnail. Prints one line per time: "<time> <status> <bytes>"
// (or "<time> failed <code>", "<time> none" when nothing came in 20 s) and
// writes each image to FOLDER/<time>.jpg. Exits 0 when the file opened and
// every image came back (status 200 from memory, 206 from the server).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ImageRequester.h"
#include "TrickplayManager.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bif_probe URL [--out FOLDER] TIME...\n");
        return 2;
    }
    std::string folder;
    std::vector<uint64_t> times;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            times.push_back(std::strtoull(arg.c_str(), nullptr, 10));
        }
    }
    auto manager = std::make_shared<quorvex::mediacontrol::TrickplayManager>();
    if (!manager->open(argv[1])) {
        std::printf("open failed\n");
        return 1;
    }
    int status = 0;
    for (const uint64_t time : times) {
        manager->updatePts(time);
        auto requester = std::make_shared<quorvex::test::ImageRequester>(time);
        manager->getImage(requester);
        if (!requester->wait()) {
            std::printf("%llu none\n", static_cast<unsigned long long>(time));
            status = 1;
            continue;
        }
        const quorvex::test::ImageRequester::Answer answer = requester->answer();
        if (answer.failed) {
            std::printf("%llu failed %d\n", static_cast<unsigned long long>(time), answer.error);
            status = 1;
            continue;
        }
        std::printf("%llu %d %zu\n", static_cast<unsigned long long>(time), answer.status,
                    answer.body.size());
        // 200 from memory, 206 from the server.
        const bool image = answer.status == 200 || answer.status == 206;
        if (!image) status = 1;
        if (!folder.empty() && image) {
            std::ofstream out(folder + "/" + std::to_string(time) + ".jpg", std::ios::binary);
            out << answer.body;
        }
    }
    std::fflush(stdout);
    manager->close();
    return status;
}
