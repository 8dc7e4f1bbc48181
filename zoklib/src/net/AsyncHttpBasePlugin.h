#ifndef QUORVEX_NET_ASYNCHTTPBASEPLUGIN_H
#define QUORVEX_NET_ASYNCHTTPBASEPLUGIN_H

#include <sys/select.h>

#include "MicroTime.h"

namespace quorvex {
namespace net {

// Something that takes part in the asynchronous client's select loop with
// descriptors and deadlines of its own.
class AsyncHttpBasePlugin {
public:
    virtual ~AsyncHttpBasePlugin() = default;
    // 0 on success, a negative AseErrorCode otherwise.
    virtual int open() = 0;
    virtual int close() = 0;
    // Adds its descriptors to the sets, gives the highest in fd (-1 for none)
    // and how long the loop may block for it in timeout.
    virtual void prepare(const MicroTime& now, int& fd, fd_set* readSet, fd_set* writeSet,
                         MicroTime& timeout) = 0;
    virtual void process(const MicroTime& now, fd_set* readSet, fd_set* writeSet) = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
