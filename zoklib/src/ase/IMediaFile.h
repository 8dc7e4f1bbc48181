#ifndef QUORVEX_ASE_IMEDIAFILE_H
#define QUORVEX_ASE_IMEDIAFILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "AseBuffer.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

class IMediaRequest;

// Results of the media files and their requests (0 is success).
enum MediaFileResult : int {
    MF_OK = 0,
    MF_NO_MEMORY = -1,         // a buffer could not be allocated
    MF_NOT_CREATED = -2,       // an object or a request could not be created
    MF_OUTSIDE_FILE = -4,      // a byte range outside the file
    MF_NO_RANGE = -12,         // no byte range to request
    MF_MALFORMED = -15,        // malformed or unusable container data
    MF_NEEDS_WHOLE_BOX = -16,  // a box handler wants the whole box at once
    MF_NOTHING_NEEDED = -204,  // the file needs no data now
    MF_NO_MEDIA_FILE = -400,   // no media file for the stream's MIME type
};

// One movie fragment of a stream's file.
struct MediaFragmentInfo {
    MediaFragmentInfo(const TimeValue& d, uint32_t s) : duration(d), size(s) {}
    TimeValue duration;
    uint32_t size;
};
typedef std::vector<MediaFragmentInfo> MediaFragmentList;

// What the streaming engine learns of a stream's file before it downloads
// fragments: its movie box, duration and fragment index. The file asks for
// byte ranges (getNextRequest) and walks the boxes as the bytes arrive.
// Called by the engine from one thread at a time.
class IMediaFile {
public:
    virtual ~IMediaFile() = default;
    // The file wants another request now.
    virtual bool needsData() = 0;
    // 0 and a new request; MF_NOTHING_NEEDED, MF_NO_RANGE or an error.
    virtual int getNextRequest(std::shared_ptr<IMediaRequest>& request) = 0;
    virtual bool isOk() = 0;
    virtual bool hasDuration() = 0;
    virtual bool hasHeader() = 0;
    virtual bool hasIndex() = 0;
    virtual bool isIndexComplete() = 0;
    virtual bool getDuration(TimeValue& duration) = 0;
    // The whole movie box, the stream header of the playback device.
    virtual bool getHeader(std::shared_ptr<AseBuffer>& header) = 0;
    // The file's own list, which keeps growing while the index is parsed.
    virtual bool getIndex(std::shared_ptr<MediaFragmentList>& fragments, TimeValue& indexStart,
                          TimeValue& indexEnd, int64_t& firstFragmentOffset) = 0;
    virtual int getError() = 0;
    virtual void abortRequest() = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
