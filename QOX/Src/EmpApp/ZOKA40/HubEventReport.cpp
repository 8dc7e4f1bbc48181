#include "HubEventReport.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "FrameworkOutput.h"
#include "Response.h"
#include "ZEQ.h"

namespace qox {

using quorvex::zeq::MessageType;
using quorvex::zeq::Response;
using quorvex::zeq::ZEQ;

HubEventReport::HubEventReport(const std::string& objects) : EventConnection("HubEventReport") {
    std::istringstream list(objects);
    for (std::string path; std::getline(list, path, ',');)
        if (!path.empty()) m_include.insert(path);
}

bool HubEventReport::write(const Response& response) {
    // Responses without an object (the tree's sync marks, "aboutToQuit")
    // pass every filter; only the named objects' events are reported.
    if (response.type != MessageType::Event || response.object.empty()) return true;
    quorvex::base::Variant line;
    line["hub"] = response.toVariant();
    FrameworkOutput::write(line);
    return true;
}

HubEventReport::Watch::Watch() {
    const char* objects = std::getenv("QOX_REPORT_HUB_EVENTS");
    if (!objects || !*objects) return;
    auto report = std::make_shared<HubEventReport>(objects);
    m_thread = std::thread([this, report] {
        while (!m_ended.load()) {
            if (ZEQ::status() == ZEQ::Running) {
                if (ZEQ* hub = ZEQ::instance()) {
                    hub->addEventConnection(report);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

HubEventReport::Watch::~Watch() {
    m_ended.store(true);
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace qox
