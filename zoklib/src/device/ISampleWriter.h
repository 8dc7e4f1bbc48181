#ifndef QUORVEX_DEVICE_ISAMPLEWRITER_H
#define QUORVEX_DEVICE_ISAMPLEWRITER_H

#include <cstdint>

#include "ESStatus.h"
#include "SampleAttributes.h"

namespace quorvex {
namespace device {
namespace esplayer {

// Where the demultiplexer puts one sample's bytes, view by view.
class ISampleWriter {
public:
    virtual ~ISampleWriter() = default;
    // OK when the writer has room for the sample, BUFFER_ALLOCATION_FAILURE
    // when it cannot take it now, UNEXPECTED_MEDIA_ATTRIBUTES otherwise.
    virtual Status initSample(const ISampleAttributes& attributes) = 0;
    // Appends to one view; the count written.
    virtual uint32_t write(const uint8_t* data, uint32_t length, uint32_t view) = 0;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
