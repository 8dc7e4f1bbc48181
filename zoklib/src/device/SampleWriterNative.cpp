#include "SampleWriterNative.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Log.h"
#include "TraceArea.h"

using quorvex::base::Log;

namespace quorvex {
namespace device {
namespace esplayer {

SampleWriterNative::SampleWriterNative(int32_t format3D) : m_format3D(format3D) {}

SampleWriterNative::~SampleWriterNative() = default;

void SampleWriterNative::setSharedMemory(uint8_t* address, uint32_t size) {
    m_shmAddress = address;
    m_shmSize = address ? size : 0;
}

Status SampleWriterNative::initSample(const ISampleAttributes& attributes) {
    m_attributes = &attributes;
    const uint32_t views = attributes.getNumViews();
    if (views >= 2 && m_format3D != MVC_SPLIT) {
        Log::error(TRACE_MEDIAPLAYBACK,
                   "Error in SampleWriterNative::initSample. Num views = %u and mFormat3D != MVC_SPLIT",
                   views);
        return UNEXPECTED_MEDIA_ATTRIBUTES;
    }
    const uint32_t size0 = attributes.getSize(0);
    uint32_t size1 = 0;
    if (m_format3D == MVC_SPLIT) {
        size1 = views >= 2 ? attributes.getSize(1) : 0;
        m_viewOffsets.assign({0, size0});
        m_viewCursors.assign({0, size0});
        m_viewSizes.assign({size0, size1});
    } else {
        m_viewOffsets.assign({0});
        m_viewCursors.assign({0});
        m_viewSizes.assign({size0});
    }
    // Sizes come from the stream: a sum past the cap (or past 32 bits) is a
    // broken stream, not a reason to wait for memory.
    const uint64_t need = uint64_t(size0) + size1;
    if (need > MAX_BUFFER_SIZE) {
        Log::error(TRACE_MEDIAPLAYBACK, "SampleWriterNative::initSample: sample of %llu bytes exceeds %u",
                   static_cast<unsigned long long>(need), MAX_BUFFER_SIZE);
        m_viewSizes.assign(m_viewSizes.size(), 0);
        m_viewCursors.assign(m_viewCursors.size(), 0);
        m_viewOffsets.assign(m_viewOffsets.size(), 0);
        return UNEXPECTED_MEDIA_ATTRIBUTES;
    }
    return reinitBufferIfNeeded(static_cast<uint32_t>(need));
}

Status SampleWriterNative::reinitBufferIfNeeded(uint32_t needed) {
    if (m_shmAddress && m_shmSize >= needed) {
        m_useShm = true;
    } else {
        m_useShm = false;
        printf("[%s] [%s]<%d> shm size[%d] < sizeNeeded[%d]. \n", "SampleWriterNative",
               "reinitBufferIfNeeded", __LINE__, static_cast<int>(m_shmSize), static_cast<int>(needed));
    }
    if (m_capacity < needed) {
        if (needed > MAX_BUFFER_SIZE) return BUFFER_ALLOCATION_FAILURE;
        uint8_t* bytes = new (std::nothrow) uint8_t[needed];
        if (!bytes) return BUFFER_ALLOCATION_FAILURE;
        m_buffer.reset(bytes, std::default_delete<uint8_t[]>());
        m_capacity = needed;
    }
    return OK;
}

uint32_t SampleWriterNative::write(const uint8_t* data, uint32_t length, uint32_t view) {
    if (view >= m_viewCursors.size()) return 0;
    uint8_t* area = isUsingSharedMemory() ? m_shmAddress : m_buffer.get();
    if (!area) return 0;
    // A view never spills into the next one (or past the sample): what does
    // not fit comes back as a short count, which the demultiplexer treats as
    // a broken sample.
    const uint32_t end = m_viewOffsets[view] + m_viewSizes[view];
    const uint32_t cursor = m_viewCursors[view];
    const uint32_t room = end > cursor ? end - cursor : 0;
    const uint32_t count = length < room ? length : room;
    if (count) std::memcpy(area + cursor, data, count);
    m_viewCursors[view] = cursor + count;
    return count;
}

uint32_t SampleWriterNative::getViewSize(uint32_t view) const {
    return view < m_viewSizes.size() ? m_viewSizes[view] : 0;
}

const uint8_t* SampleWriterNative::getViewData(uint32_t view) const {
    if (view >= m_viewOffsets.size() || !m_buffer) return nullptr;
    return m_buffer.get() + m_viewOffsets[view];
}

void SampleWriterNative::reset() {
    m_attributes = nullptr;
    m_buffer.reset();
    m_capacity = 0;
    const size_t views = m_format3D == MVC_SPLIT ? 2 : 1;
    m_viewSizes.assign(views, 0);
    m_viewCursors.assign(views, 0);
    m_viewOffsets.assign(views, 0);
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
