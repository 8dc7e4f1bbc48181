#include "UrlRequestTask.h"

namespace quorvex {
namespace ase {

namespace {

// The part of a waiting node handed out for maxBytes: closed nodes longer
// than that are cut, open ones never.
ByteRange cutRange(const ByteRange& range, uint32_t maxBytes) {
    if (range.first >= 0 && range.last >= 0 && expectedLength(range) > static_cast<int64_t>(maxBytes))
        return ByteRange{range.first, range.first + static_cast<int64_t>(maxBytes) - 1};
    return range;
}

}  // namespace

UrlRequestTask::UrlRequestTask(int32_t sequenceNumber,
                               const std::shared_ptr<MediaRequestTask>& mediaRequestTask)
    : m_sequenceNumber(sequenceNumber), m_mediaRequestTask(mediaRequestTask) {
    const ByteRange range = mediaRequestTask->getRequest()->getByteRange();
    m_nodes.push_back(Node{range, -1});
    m_totalBytes = m_unrequestedBytes = expectedLength(range);
}

std::shared_ptr<const ManifestUrl> UrlRequestTask::currentUrl() const {
    if (m_currentUrlIndex < 0 || static_cast<size_t>(m_currentUrlIndex) >= m_urls.size()) return nullptr;
    return m_urls[static_cast<size_t>(m_currentUrlIndex)];
}

std::list<UrlRequestTask::Node>::iterator UrlRequestTask::findNode(const ByteRange& range) {
    for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
        if (it->range == range) return it;
    return m_nodes.end();
}

std::list<UrlRequestTask::Node>::const_iterator UrlRequestTask::firstWaiting() const {
    for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
        if (it->progress == -1) return it;
    return m_nodes.end();
}

bool UrlRequestTask::joinable(const Node& a, const Node& b) {
    return a.progress == -1 && b.progress == -1 && isValidRange(a.range) && isValidRange(b.range) &&
           a.range.last >= 0 && b.range.first == a.range.last + 1;
}

int UrlRequestTask::nextRange(uint32_t maxBytes, ByteRange& out) const {
    auto it = firstWaiting();
    if (it == m_nodes.end()) return -3;
    out = cutRange(it->range, maxBytes);
    return 0;
}

int UrlRequestTask::commitRange(uint32_t maxBytes, ByteRange& out) {
    auto waiting = firstWaiting();
    if (waiting == m_nodes.end()) return -3;
    auto it = m_nodes.erase(waiting, waiting);  // the same node, writable
    out = cutRange(it->range, maxBytes);
    if (!(out == it->range)) {
        m_nodes.insert(std::next(it), Node{ByteRange{out.last + 1, it->range.last}, -1});
        it->range = out;
    }
    it->progress = 0;
    m_unrequestedBytes -= expectedLength(out);
    return 0;
}

int UrlRequestTask::returnRange(const ByteRange& range) {
    auto it = findNode(range);
    if (it == m_nodes.end()) return -3;
    m_unrequestedBytes += expectedLength(it->range) - (it->progress > 0 ? it->progress : 0);
    if (it->progress > 0) {
        it->range.first += it->progress;
        it->progress = -1;
    } else {
        it->progress = -1;
        if (it != m_nodes.begin() && joinable(*std::prev(it), *it)) {
            auto previous = std::prev(it);
            previous->range.last = it->range.last;
            m_nodes.erase(it);
            it = previous;
        }
    }
    auto following = std::next(it);
    if (following != m_nodes.end() && joinable(*it, *following)) {
        it->range.last = following->range.last;
        m_nodes.erase(following);
    }
    return 0;
}

int UrlRequestTask::getBuffer(const ByteRange& range, uint8_t*& position, uint32_t& length,
                              uint32_t& blockIndex) {
    auto it = findNode(range);
    if (it == m_nodes.end() || it->progress < 0) return -4;
    return m_mediaRequestTask->getBuffer(it->range, it->progress, position, length, blockIndex);
}

int UrlRequestTask::addReceived(const ByteRange& range, uint32_t count, uint32_t blockIndex) {
    auto it = findNode(range);
    if (it == m_nodes.end() || it->progress < 0) return -4;
    if (m_mediaRequestTask->bufferFilled(count, blockIndex) != 0) return -4;
    m_receivedBytes += count;
    it->progress += count;
    if (it->progress == expectedLength(it->range)) m_nodes.erase(it);
    return 0;
}

void UrlRequestTask::rewind() {
    m_totalBytes = m_unrequestedBytes = m_receivedBytes = 0;
    auto remembered = m_nodes.end();
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        const int64_t length = expectedLength(it->range);
        if (it->progress > 0 && length >= 0) {
            m_totalBytes += length - it->progress;
            it->range.first += it->progress;
            it->progress = -1;
        } else {
            // A node of unknown length that already received bytes cannot be
            // trimmed by a byte count: it is fetched again from its start.
            m_totalBytes += length;
            it->progress = -1;
            if (remembered != m_nodes.end() && joinable(*remembered, *it)) {
                remembered->range.last = it->range.last;
                it = m_nodes.erase(it);
                continue;
            }
        }
        remembered = it++;
    }
    m_unrequestedBytes = m_totalBytes;
}

std::vector<ByteRange> UrlRequestTask::copyRanges() const {
    std::vector<ByteRange> ranges;
    for (const Node& node : m_nodes) ranges.push_back(node.range);
    return ranges;
}

void UrlRequestTask::prependRanges(const std::vector<ByteRange>& ranges) {
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        m_nodes.push_front(Node{*it, -1});
        m_totalBytes += expectedLength(*it);
        m_unrequestedBytes += expectedLength(*it);
    }
}

}  // namespace ase
}  // namespace quorvex
