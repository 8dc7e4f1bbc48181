#include "PlaybackXid.h"

#include <cstdint>
#include <memory>

#include "IZokLib.h"
#include "Mutex.h"
#include "SystemData.h"

namespace quorvex {
namespace zoklog {

namespace {

struct Holders {
    base::Mutex mutex{MutexRank_UserTransaction, "UserTransaction"};
    int32_t count = 0;
};

Holders& holders() {
    static Holders instance;
    return instance;
}

void storeXid(IZokLib* core, bool fresh) {
    std::shared_ptr<config::SystemData> data = core ? core->getSystemData() : nullptr;
    if (data) data->setXid(fresh ? data->newTransactionId() : 0);
}

}  // namespace

void acquirePlaybackXid(IZokLib* core) {
    Holders& h = holders();
    base::ScopedMutex lock(h.mutex);
    if (h.count++ == 0) storeXid(core, true);
}

void releasePlaybackXid(IZokLib* core) {
    Holders& h = holders();
    base::ScopedMutex lock(h.mutex);
    if (h.count == 0) return;
    if (--h.count == 0) storeXid(core, false);
}

PlaybackXidScope::PlaybackXidScope(IZokLib* core) : m_core(core) {
    acquirePlaybackXid(core);
}

PlaybackXidScope::~PlaybackXidScope() {
    releasePlaybackXid(m_core);
}

}  // namespace zoklog
}  // namespace quorvex
