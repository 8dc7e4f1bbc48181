#ifndef QUORVEX_NET_ASYNCHTTPBASEPLUGIN_H
#define QUORVEX_NET_ASYNCHTTPBASEPLUGIN_H

#include "MicroTime.h"
#include "PollSet.h"

namespace quorvex {
namespace net {

// Something that takes part in the asynchronous client's wait loop with
// descriptors and deadlines of its own.
class AsyncHttpBasePlugin {
public:
    virtual ~AsyncHttpBasePlugin() = default;
    // 0 on success, a negative AseErrorCode otherwise.
    virtual int open() = 0;
    virtual int close() = 0;
    // Adds its descriptors to the wait's set and gives how long the loop may
    // block for it in timeout.
    virtual void prepare(const MicroTime& now, PollSet& set, MicroTime& timeout) = 0;
    // After the wait: acts on what came of its descriptors.
    virtual void process(const MicroTime& now, const PollSet& set) = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
