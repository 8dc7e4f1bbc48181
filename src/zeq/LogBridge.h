#ifndef QUORVEX_ZEQ_LOGBRIDGE_H
#define QUORVEX_ZEQ_LOGBRIDGE_H

#include <memory>
#include <string>

#include "Mutex.h"
#include "TraceArea.h"
#include "ZelpLogSink.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// "zoka.log": the script's records in the process log, the log level and
// trace areas, the identifiers that tag every record, the UI context, and
// the switch that hands the log sink's batches to the script instead of
// uploading them. Requests run on the posting thread; the UI context and
// the send-blobs flag are guarded, since several threads may post.
class LogBridge : public ZvObject, public zelp::ZelpLogSink::Listener {
public:
    enum Property {
        UIContext = 0,
        AppId,
        Areas,
        ErrorCodes,
        Level,
        Levels,
        SendLogBlobsToJS,
        SessionId,
        TraceAreasProperty,
        Xid,
    };
    enum Method { Flush = 0, GetLogBlobs, LogRecord, ResetSessionId };

    // Publishes the enabled trace areas after every change.
    class TraceAreasListener : public base::TraceAreas::Listener {
    public:
        TraceAreasListener(ZvObject* owner, int property) : m_owner(owner), m_property(property) {}
        ~TraceAreasListener() override { base::TraceAreas::removeListener(this); }
        void traceAreasChanged() override { m_owner->sendPropertyUpdate({m_property}); }

    private:
        ZvObject* const m_owner;
        const int m_property;
    };

    LogBridge();
    // Leaves the log sink first, so that it never calls a destroyed object.
    ~LogBridge() override;

    bool handlesSynchronously(const Request& request) override;
    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;

    void xidChanged();
    void levelChanged();
    void sessionIdChanged();

    void messageReceived(uint32_t count, uint32_t bytes) override;
    void logBlobReady(const std::string& blob) override;

    // The text with backslashes, line breaks and other control characters
    // escaped, so that one script call stays one record.
    static std::string escapeControls(const std::string& text);

private:
    bool log(const Request& request);
    std::shared_ptr<zelp::ZelpLogSink> logSink() const;
    static base::Variant errorCodes();

    TraceAreasListener m_traceAreasListener;
    base::Mutex m_mutex;
    bool m_sendLogBlobs = false;
    std::string m_uiContext;
    // The sink this object is registered with, while it is.
    std::shared_ptr<zelp::ZelpLogSink> m_registeredSink;
};

}  // namespace zeq
}  // namespace quorvex

#endif
