#ifndef QUORVEX_ZOKLOG_SUBTITLELOGCONTEXT_H
#define QUORVEX_ZOKLOG_SUBTITLELOGCONTEXT_H

#include <cstdint>
#include <memory>
#include <string>

#include "HttpAttemptRecord.h"
#include "ZVErr.h"

namespace quorvex {
namespace zoklog {

class PlaybackReporter;

// Reports one subtitle download, which the subtitle manager makes with a
// client of its own, as the streaming engine reports its downloads: a
// connection of its own (ids -2, -3, ... for the process), its opening,
// failure or close, and one attempt of type "timedtext" at the end. One
// thread uses a context at a time; start must come first. start may run on
// any thread: the id counter is shared by all contexts.
class SubtitleLogContext {
public:
    SubtitleLogContext();
    virtual ~SubtitleLogContext();

    void start(const std::string& url, int32_t cdnId, const std::string& streamId,
               const std::shared_ptr<PlaybackReporter>& reporter);
    // The server the download is connected to; the request starts now.
    void setServer(const std::string& address);
    // Headers of a response below 300 arrived.
    void reportResponseStarted();
    // A response of 400 or more: the final report.
    void reportResponse(int64_t status);
    void reportSuccess(int64_t bytes);
    void reportHashFailure();
    // The download failed with this result.
    void reportErrors(const ZVErr& result);

    int32_t connectionId() const { return m_attempt.connectionId; }

private:
    void reportOpened();
    void reportClosed(int32_t errorCode);
    void finalReport();

    std::shared_ptr<PlaybackReporter> m_reporter;
    bool m_opened = false;
    std::string m_streamId;
    std::string m_url;
    int32_t m_cdnId = 0;
    std::string m_server;
    std::string m_errorText;
    bool m_hashFailed = false;
    ase::HttpAttemptRecord m_attempt;
};

}  // namespace zoklog
}  // namespace quorvex

#endif
