#include "TrelkRestServer.h"

#include <atomic>

#include "TrelkLog.h"

namespace quorvex {
namespace trelk {

namespace {

std::atomic<TrelkRestServer*> s_instance{nullptr};
constexpr uint32_t kAbsoluteMaxPost = 102400;

}  // namespace

TrelkRestServer::TrelkRestServer() {
    s_instance = this;
}

TrelkRestServer::~TrelkRestServer() {
    TrelkRestServer* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

TrelkRestServer* TrelkRestServer::instance() {
    return s_instance.load();
}

void TrelkRestServer::setMaxPostSize(uint32_t bytes) {
    if (bytes > kAbsoluteMaxPost) {
        trelkLog(40, "maxPostSizeBytes exceeds absolut max of %u by %d", kAbsoluteMaxPost,
                 static_cast<int>(bytes - kAbsoluteMaxPost));
        return;
    }
    m_maxPostSize = bytes;
}

bool TrelkRestServer::start(int /*port*/) {
    m_running = true;
    return true;
}

void TrelkRestServer::stop() {
    m_running = false;
}

std::shared_ptr<TrelkServer> TrelkServer::findConnection(const std::string& /*host*/) {
    return nullptr;
}

int TrelkServer::queueMessage(uint64_t /*xid*/, const std::string& /*body*/) {
    return 0;
}

}  // namespace trelk
}  // namespace quorvex
