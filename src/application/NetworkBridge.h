#ifndef QUORVEX_APPLICATION_NETWORKBRIDGE_H
#define QUORVEX_APPLICATION_NETWORKBRIDGE_H

#include <memory>

#include "NetTools.h"
#include "ZvObject.h"

namespace quorvex {
namespace application {

// The script object "network": DNS and fetch diagnostics, each reported as
// one "INetwork" event after it ends.
class NetworkBridge : public zeq::ZvObject {
public:
    enum Method { CheckDns = 0, Get = 1 };

    NetworkBridge();
    bool invoke(int method, const zeq::Request& request) override;

    static const MethodInfo* methodTable();

private:
    std::shared_ptr<nettools::NetTools> m_tools;
};

}  // namespace application
}  // namespace quorvex

#endif
