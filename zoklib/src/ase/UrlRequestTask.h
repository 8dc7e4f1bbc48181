#ifndef QUORVEX_ASE_URLREQUESTTASK_H
#define QUORVEX_ASE_URLREQUESTTASK_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ByteRange.h"
#include "Manifest.h"
#include "MediaRequestTask.h"
#include "MicroTime.h"

namespace quorvex {
namespace ase {

// One media request prepared for download: the stream's candidate URLs, a
// time limit and the byte ranges still to fetch, each with its progress.
// Downloaders take ranges, feed received bytes through it and give ranges
// back when a connection fails; the request manager rewinds it when it comes
// back. Download thread only.
class UrlRequestTask {
public:
    typedef std::vector<std::shared_ptr<const ManifestUrl>> UrlList;
    struct Node {
        ByteRange range;
        // -1 while not in flight; otherwise the bytes of it received.
        int64_t progress = -1;
    };

    UrlRequestTask(int32_t sequenceNumber, const std::shared_ptr<MediaRequestTask>& mediaRequestTask);
    virtual ~UrlRequestTask() = default;

    int32_t getSequenceNumber() const { return m_sequenceNumber; }
    void setSequenceNumber(int32_t sequenceNumber) { m_sequenceNumber = sequenceNumber; }
    uint32_t getTrackId() const { return m_mediaRequestTask->getRequest()->getTrackId(); }
    std::string getStreamKey() const { return m_mediaRequestTask->getKey(); }
    const std::shared_ptr<MediaRequestTask>& getMediaRequestTask() const { return m_mediaRequestTask; }
    void setUrls(const UrlList& urls) { m_urls = urls; }
    const UrlList& getUrls() const { return m_urls; }
    void setCurrentUrlIndex(int32_t index) { m_currentUrlIndex = index; }
    int32_t getCurrentUrlIndex() const { return m_currentUrlIndex; }
    // Null when the index does not name a URL.
    std::shared_ptr<const ManifestUrl> currentUrl() const;
    void setTimeLimit(const net::MicroTime& limit) { m_timeLimit = limit; }
    const net::MicroTime& getTimeLimit() const { return m_timeLimit; }

    // A maxBytes that cuts nothing: the whole waiting range.
    static constexpr uint32_t kWholeRange = 0xFFFFFFFF;
    // The first waiting range, cut to maxBytes when it is closed and longer;
    // -3 when nothing waits. Changes nothing.
    int nextRange(uint32_t maxBytes, ByteRange& out) const;
    // As nextRange, and the range is split off and marked in flight.
    int commitRange(uint32_t maxBytes, ByteRange& out);
    // Gives back a committed range that will not complete: its received
    // prefix stays, the rest waits again. -3 for a range the task lacks.
    int returnRange(const ByteRange& range);
    // Where the next bytes of an in-flight range go; -4 for a range the task
    // lacks, else the media request task's answer.
    int getBuffer(const ByteRange& range, uint8_t*& position, uint32_t& length, uint32_t& blockIndex);
    // Counts bytes stored at getBuffer's place; -4 for a range the task lacks.
    int addReceived(const ByteRange& range, uint32_t count, uint32_t blockIndex);
    // Prepares a task that came back for a new start: nothing in flight,
    // received bytes 0, neighbouring waiting ranges joined.
    void rewind();
    std::vector<ByteRange> copyRanges() const;
    // Puts the ranges in front, in their own order, as waiting nodes.
    void prependRanges(const std::vector<ByteRange>& ranges);
    int64_t totalBytes() const { return m_totalBytes; }
    int64_t unrequestedBytes() const { return m_unrequestedBytes; }
    int64_t receivedBytes() const { return m_receivedBytes; }
    bool isComplete() const { return m_receivedBytes == m_totalBytes; }
    bool allRequested() const { return m_unrequestedBytes == 0; }
    const std::list<Node>& nodes() const { return m_nodes; }

private:
    std::list<Node>::iterator findNode(const ByteRange& range);
    std::list<Node>::const_iterator firstWaiting() const;
    // Joins b into a when both wait, are valid and b starts right after a.
    static bool joinable(const Node& a, const Node& b);

    int32_t m_sequenceNumber;
    std::shared_ptr<MediaRequestTask> m_mediaRequestTask;
    UrlList m_urls;
    int32_t m_currentUrlIndex = -1;
    net::MicroTime m_timeLimit;
    std::list<Node> m_nodes;
    int64_t m_totalBytes;
    int64_t m_unrequestedBytes;
    int64_t m_receivedBytes = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
