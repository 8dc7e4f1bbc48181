#ifndef NPAPI_INSTANCEHANDLES_H
#define NPAPI_INSTANCEHANDLES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "npapi.h"

namespace npapihost {

// The NPP handles a host gives its instances: a table made once, for the
// host's life, so that its memory is bounded by what is live and never
// freed while a plug-in may still name a handle (from a thread of its own,
// after the instance's NPP_Destroy). A handle freed by its instance is
// given out again only after kQuarantine others were freed since, and each
// handle carries the serial number of the instance that holds it, so that a
// call the plug-in asked for with an old instance's handle never reaches
// the next one. take and release on the plug-in thread; serialOf on any.
class InstanceHandles {
public:
    static constexpr size_t kQuarantine = 1024;

    // Room for live instances at once.
    explicit InstanceHandles(size_t live);
    InstanceHandles(const InstanceHandles&) = delete;
    InstanceHandles& operator=(const InstanceHandles&) = delete;

    // A cleared handle for a new instance, which serialOf numbers: one never
    // given out, else the one freed longest ago; null when all are live.
    NPP take();
    // The handle's instance was destroyed.
    void release(NPP npp);
    // The serial of the instance that holds the handle now; 0 when none
    // does or npp is no handle of this table.
    uint64_t serialOf(NPP npp) const;

private:
    struct Handle {
        NPP_t npp = {nullptr, nullptr};
        std::atomic<uint64_t> serial{0};
    };
    Handle* handleOf(NPP npp) const;

    const size_t m_size;
    std::unique_ptr<Handle[]> m_handles;
    size_t m_used = 0;
    uint64_t m_serials = 0;
    std::deque<Handle*> m_freed;
};

}  // namespace npapihost

#endif
