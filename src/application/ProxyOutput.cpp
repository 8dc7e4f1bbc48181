#include "ProxyOutput.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvex {
namespace application {
namespace http {

size_t ProxyOutputBudget::held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

ProxyOutput* ProxyOutputBudget::holdingMost(bool ofUser, int64_t user) const {
    ProxyOutput* chosen = nullptr;
    for (ProxyOutput* output : m_outputs) {
        if (output->m_ended || (ofUser && output->m_user != user)) continue;
        if (!chosen || output->m_charged > chosen->m_charged) chosen = output;
    }
    return chosen;
}

void ProxyOutputBudget::charge(ProxyOutput& output, size_t bytes) {
    output.m_charged += bytes;
    m_byUser[output.m_user] += bytes;
    m_held += bytes;
}

void ProxyOutputBudget::release(ProxyOutput& output, size_t bytes) {
    output.m_charged -= bytes;
    m_held -= bytes;
    const auto user = m_byUser.find(output.m_user);
    if ((user->second -= bytes) == 0) m_byUser.erase(user);
}

ProxyOutput::ProxyOutput(ProxyOutputBudget& budget, int64_t user, size_t capacity)
    : m_budget(budget), m_user(user), m_capacity(capacity), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::lock_guard<std::mutex> lock(m_budget.m_mutex);
    m_budget.m_outputs.insert(this);
}

ProxyOutput::~ProxyOutput() {
    {
        std::lock_guard<std::mutex> lock(m_budget.m_mutex);
        if (m_charged) m_budget.release(*this, m_charged);
        m_budget.m_outputs.erase(this);
    }
    if (m_wake != -1) ::close(m_wake);
}

ProxyOutput::Append ProxyOutput::append(const std::string& bytes) {
    return queue(bytes, false);
}

bool ProxyOutput::put(const std::string& bytes) {
    return queue(bytes, true) == Taken;
}

ProxyOutput::Append ProxyOutput::queue(const std::string& bytes, bool whole) {
    if (bytes.empty()) return ended() ? Ended : Taken;
    {
        std::lock_guard<std::mutex> lock(m_budget.m_mutex);
        if (m_ended) return Ended;
        if (!whole && m_queue.size() >= m_capacity) {
            m_paused = true;
            return Full;
        }
        m_queue += bytes;
        m_budget.charge(*this, bytes.size());
        // Over a bound, the one holding most gives way: of this user, then
        // of all.
        ProxyOutput* most = nullptr;
        while (m_budget.m_byUser[m_user] > m_budget.m_perUser && (most = m_budget.holdingMost(true, m_user)))
            most->endLocked();
        while (m_budget.m_held > m_budget.m_total && (most = m_budget.holdingMost(false, 0)))
            most->endLocked();
        if (m_ended) return Ended;
    }
    wake();
    return Taken;
}

bool ProxyOutput::take(std::string& piece, size_t size) {
    std::lock_guard<std::mutex> lock(m_budget.m_mutex);
    const size_t length = std::min(size, m_queue.size());
    piece.assign(m_queue, 0, length);
    m_queue.erase(0, length);
    if (!m_paused || m_ended || m_queue.size() > m_capacity / 2) return false;
    m_paused = false;
    return true;
}

void ProxyOutput::written(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_budget.m_mutex);
    m_budget.release(*this, std::min(bytes, m_charged));
}

void ProxyOutput::end() {
    std::lock_guard<std::mutex> lock(m_budget.m_mutex);
    endLocked();
}

bool ProxyOutput::ended() const {
    std::lock_guard<std::mutex> lock(m_budget.m_mutex);
    return m_ended;
}

void ProxyOutput::endLocked() {
    if (!m_ended) {
        m_ended = true;
        m_budget.release(*this, m_queue.size());
        std::string().swap(m_queue);
    }
    wake();
}

void ProxyOutput::wake() {
    const uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ProxyOutput::consumeWake() {
    uint64_t count = 0;
    while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool ProxyOutputConnection::write(const char* data, size_t length) {
    return m_output.put(std::string(data, length));
}

long ProxyOutputConnection::writeSome(const char* data, size_t length, short&) {
    if (!length) return 0;
    return write(data, length) ? static_cast<long>(length) : -1;
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
