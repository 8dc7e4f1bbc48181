#ifndef QUORVEX_NET_IDNSTRACELISTENER_H
#define QUORVEX_NET_IDNSTRACELISTENER_H

#include <string>
#include <utility>
#include <vector>

#include "DnsManager.h"
#include "MicroTime.h"

namespace quorvex {
namespace net {

// Told of every name lookup that a client's connections waited for.
class IDnsTraceListener {
public:
    virtual ~IDnsTraceListener() = default;
    // names: the aliases, then the name; addresses: dotted text and the
    // time-to-live in seconds.
    virtual void lookupSucceeded(int reserved, const DnsManager::Config& config, const MicroTime& duration,
                                 const std::vector<std::string>& names,
                                 const std::vector<std::pair<std::string, int>>& addresses) = 0;
    virtual void lookupFailed(int reserved, const DnsManager::Config& config, const MicroTime& duration,
                              const DnsManager::Host& host, int status) = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
