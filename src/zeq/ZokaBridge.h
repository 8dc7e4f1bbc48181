#ifndef QUORVEX_ZEQ_ZOKABRIDGE_H
#define QUORVEX_ZEQ_ZOKABRIDGE_H

#include <string>

#include "Request.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// The root "zoka" of the script-object tree, built by the hub's init and
// owned by the hub. It routes every posted request (at once for objects
// that handle requests synchronously, else as a send job on the hub's
// pool), and at the hub's start builds the core library and hands it to the
// whole tree.
class ZokaBridge : public ZvObject {
public:
    ZokaBridge();

    // Builds the system objects below the root; called once by the hub's
    // init after it registered the root.
    void createChildren();
    // Builds the core library, hands it to the tree and listens to its
    // system data.
    void start() override;
    // At hub shutdown, before the pool stops.
    void stop();
    // From the hub's postRequest, on the posting thread; failures are logged.
    void queueRequest(const Request& request);

    void systemDataChanged(const std::string& parameter) override;
};

}  // namespace zeq
}  // namespace quorvex

#endif
