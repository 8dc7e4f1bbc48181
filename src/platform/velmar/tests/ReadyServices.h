#ifndef QUORVEX_VELMAR_TESTS_READYSERVICES_H
#define QUORVEX_VELMAR_TESTS_READYSERVICES_H

#include <string>

#include "Response.h"
#include "SystemServices.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// System services for a UI application run in a test: the hub's system
// object synchronised at once and ready, requests to the hub dropped.
class ReadyServices : public application::SystemServices {
public:
    ReadyServices() {
        handleResponse(zeq::Response::objectSyncStart());
        base::Variant properties;
        properties["zokaReady"] = "true";
        handleResponse(zeq::Response::objectSync("zoka.system", properties));
        handleResponse(zeq::Response::objectSyncComplete());
    }
    bool openEventConnection() override { return true; }
    bool sendRequest(const std::string&) override { return true; }
    void closeEventConnection() override {}
};

}  // namespace test
}  // namespace quorvex

#endif
