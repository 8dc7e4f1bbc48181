#ifndef QUORVEX_DEVICE_SAMPLEWRITERNATIVE_H
#define QUORVEX_DEVICE_SAMPLEWRITERNATIVE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ESStatus.h"
#include "ISampleWriter.h"
#include "SampleAttributes.h"

namespace quorvex {
namespace device {
namespace esplayer {

// Places one sample's bytes where the TV player plug-in takes them: in the
// player connection's shared-memory segment when the whole sample fits,
// otherwise in a buffer of its own that the adapter sends inline. View 1 of
// a split stereoscopic sample sits right behind view 0. One feeding thread
// uses a writer; nothing here locks.
class SampleWriterNative : public ISampleWriter {
public:
    // The own buffer never grows past this: a larger sample is refused as
    // malformed instead of taking the device's memory.
    static constexpr uint32_t MAX_BUFFER_SIZE = 33554432;

    explicit SampleWriterNative(int32_t format3D);
    ~SampleWriterNative() override;

    SampleWriterNative(const SampleWriterNative&) = delete;
    SampleWriterNative& operator=(const SampleWriterNative&) = delete;

    // The segment of the player connection (not owned); a null address
    // means no segment.
    void setSharedMemory(uint8_t* address, uint32_t size);

    // OK, BUFFER_ALLOCATION_FAILURE when the buffer cannot be had now,
    // UNEXPECTED_MEDIA_ATTRIBUTES for more views than the 3D format carries
    // or a sample larger than MAX_BUFFER_SIZE.
    Status initSample(const ISampleAttributes& attributes) override;
    // Appends to one view, cut to the room the view has left; the count.
    uint32_t write(const uint8_t* data, uint32_t length, uint32_t view) override;

    const ISampleAttributes* getSampleAttributes() const { return m_attributes; }
    uint32_t getViewSize(uint32_t view) const;
    // The view's bytes in the own buffer (meaningful when the segment is
    // not in use); null for an unknown view or without a buffer.
    const uint8_t* getViewData(uint32_t view) const;
    bool isUsingSharedMemory() const { return m_useShm && m_shmAddress != nullptr; }
    // Forgets the current sample and frees the own buffer.
    void reset();
    Status reinitBufferIfNeeded(uint32_t needed);

    uint32_t getCapacity() const { return m_capacity; }

private:
    const ISampleAttributes* m_attributes = nullptr;
    int32_t m_format3D;
    uint8_t* m_shmAddress = nullptr;
    uint32_t m_shmSize = 0;
    bool m_useShm = false;
    std::shared_ptr<uint8_t> m_buffer;
    uint32_t m_capacity = 0;
    std::vector<uint32_t> m_viewSizes;
    std::vector<uint32_t> m_viewCursors;
    std::vector<uint32_t> m_viewOffsets;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
