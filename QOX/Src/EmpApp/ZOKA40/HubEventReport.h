#ifndef QOX_ZOKA40_HUBEVENTREPORT_H
#define QOX_ZOKA40_HUBEVENTREPORT_H

#include <atomic>
#include <string>
#include <thread>

#include "EventConnection.h"

namespace qox {

// A connection of the bridge hub beside the UI's that reports the events of
// the named objects on the framework's output, one line each:
// {"hub": {"type": "Event", "object", "name", "data", "time"}}. It is not
// trusted, so confidential answers never reach it. Tests and scripts/run
// ask for it with QOX_REPORT_HUB_EVENTS, a comma-separated list of object
// paths ("zoka.media"), to follow what a page is told.
class HubEventReport : public quorvex::zeq::EventConnection {
public:
    explicit HubEventReport(const std::string& objects);

    // Adds a report to the hub once the hub runs, when the environment
    // names objects; from the start of the application to its end.
    class Watch {
    public:
        Watch();
        // Stops waiting (the application ended) and joins.
        ~Watch();

    private:
        std::atomic<bool> m_ended{false};
        std::thread m_thread;
    };

protected:
    bool write(const quorvex::zeq::Response& response) override;
};

}  // namespace qox

#endif
