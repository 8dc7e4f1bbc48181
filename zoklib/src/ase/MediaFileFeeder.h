#ifndef QUORVEX_ASE_MEDIAFILEFEEDER_H
#define QUORVEX_ASE_MEDIAFILEFEEDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ByteRange.h"
#include "IMediaFile.h"

namespace quorvex {
namespace ase {

// Runs a media file over a resource whose bytes are at hand, as the engine
// runs it before it downloads fragments: while the file needs data, its
// next range is fetched, the request is told the resource's size (as a
// range answer's Content-Range tells it) and takes the range back in its
// 4096-byte blocks. What the engine makes of a file without a network:
// mp4dump's verdict, and the tests'.
struct MediaFileFeeder {
    typedef std::function<std::string(int64_t first, int64_t last)> Fetch;

    // 0 once the file needs no more data or a range runs past the
    // resource's end; the first error of a request, else the file's.
    int run(IMediaFile& file);

    // A fetch from bytes in memory: what a server answers for a range, cut
    // at the end of the bytes.
    static Fetch fromMemory(std::string bytes);
    // What a media file result means, in a few words.
    static const char* resultText(int result);

    Fetch fetch;
    // 0: the requests are not told a size.
    uint64_t resourceSize = 0;
    // The order in which a range's blocks arrive (file order when unset):
    // the engine hands them over as its downloads fill them.
    std::function<void(std::vector<uint32_t>&)> order;
    // Every range the file asked for, in order.
    std::vector<ByteRange> ranges;
};

}  // namespace ase
}  // namespace quorvex

#endif
