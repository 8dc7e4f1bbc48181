#ifndef QUORVEX_ZEQ_ZEQSENDJOB_H
#define QUORVEX_ZEQ_ZEQSENDJOB_H

#include <string>

#include "Request.h"
#include "ThreadPool.h"

namespace quorvex {
namespace zeq {

class ZvObject;

// One script request queued on the hub's pool: a pool thread lets the hub
// process it, and the result is dropped (objects answer through responses).
class ZEQSendJob : public base::ThreadPoolJob {
public:
    // The root outlives the job: the hub stops its pool before it drops the
    // root.
    ZEQSendJob(Request request, ZvObject* root);

    void execute() override;
    // "<type> flags: <flags> <request JSON>", secret members masked.
    std::string description() const override;
    // Built only when the threads are listed: every script request passes
    // here, and the text costs more than many requests' own work.
    bool describedOnDemand() const override { return true; }

private:
    const Request m_request;
    ZvObject* const m_root;
};

}  // namespace zeq
}  // namespace quorvex

#endif
