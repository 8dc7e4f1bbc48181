#ifndef QUORVEX_ZEQ_ZEQSENDJOB_H
#define QUORVEX_ZEQ_ZEQSENDJOB_H

#include <cstdint>
#include <memory>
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
    // With the target found when the request was queued and the registry
    // generation of that lookup: it serves while the registry is unchanged.
    ZEQSendJob(Request request, ZvObject* root, const std::shared_ptr<ZvObject>& target, uint64_t generation);

    void execute() override;
    // "<type> flags: <flags> <request JSON>", secret members masked.
    std::string description() const override;
    // Built only when the threads are listed: every script request passes
    // here, and the text costs more than many requests' own work.
    bool describedOnDemand() const override { return true; }

private:
    const Request m_request;
    ZvObject* const m_root;
    const std::weak_ptr<ZvObject> m_target;
    const uint64_t m_generation = 0;
};

}  // namespace zeq
}  // namespace quorvex

#endif
