#include "EventThread.h"

namespace quorvex {
namespace mediacontrol {

EventThread::EventThread(Player& player)
    : McThread(base::THREAD_MC_EVENT), m_player(player), m_queue(std::make_shared<ListenerEventQueue>()) {}

EventThread::~EventThread() = default;

void EventThread::postEvent(const std::shared_ptr<asp::ListenerEvent>&) {}
void EventThread::postStateChanged(int32_t) {}
void EventThread::postTracksChanged(const std::vector<int32_t>&) {}
void EventThread::postUpdatePts(uint32_t) {}
void EventThread::addListener(const std::shared_ptr<IAdaptiveStreamingPlayer::Listener>&) {}
void EventThread::removeListener(const std::shared_ptr<IAdaptiveStreamingPlayer::Listener>&) {}
void EventThread::startPolling() {}
void EventThread::stopPolling() {}
int32_t EventThread::pollMode() {
    return m_pollMode;
}
void EventThread::Run() {}

}  // namespace mediacontrol
}  // namespace quorvex
