#include "PollSet.h"

#include <climits>

namespace quorvex {
namespace net {

namespace {

const short kTrouble = POLLERR | POLLHUP | POLLNVAL;

}  // namespace

void PollSet::clear() {
    m_descriptors.clear();
    m_index.clear();
}

void PollSet::add(int fd, short events) {
    if (fd < 0) return;
    const auto found = m_index.find(fd);
    if (found != m_index.end()) {
        m_descriptors[found->second].events |= events;
        return;
    }
    m_index.emplace(fd, m_descriptors.size());
    m_descriptors.push_back(pollfd{fd, events, 0});
}

int PollSet::wait(const MicroTime& timeout) {
    for (pollfd& descriptor : m_descriptors) descriptor.revents = 0;
    int ms = -1;
    if (!timeout.isInfinite()) {
        const int64_t whole = timeout.microseconds() / 1000;
        ms = whole > INT_MAX ? INT_MAX : static_cast<int>(whole);
    }
    const int result = poll(m_descriptors.data(), m_descriptors.size(), ms);
    if (result < 0) {
        for (pollfd& descriptor : m_descriptors) descriptor.revents = 0;
    }
    return result;
}

const pollfd* PollSet::find(int fd) const {
    const auto found = m_index.find(fd);
    return found == m_index.end() ? nullptr : &m_descriptors[found->second];
}

bool PollSet::readable(int fd) const {
    const pollfd* descriptor = find(fd);
    return descriptor && (descriptor->events & POLLIN) && (descriptor->revents & (POLLIN | kTrouble));
}

bool PollSet::writable(int fd) const {
    const pollfd* descriptor = find(fd);
    return descriptor && (descriptor->events & POLLOUT) && (descriptor->revents & (POLLOUT | kTrouble));
}

short PollSet::events(int fd) const {
    const pollfd* descriptor = find(fd);
    return descriptor ? descriptor->revents : 0;
}

}  // namespace net
}  // namespace quorvex
