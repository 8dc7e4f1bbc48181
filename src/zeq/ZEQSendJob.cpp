#include "ZEQSendJob.h"

#include "SecretMembers.h"
#include "ZEQ.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// Payloads of any size stay out of the thread listing and the log.
const size_t kLongestText = 256;

ZEQSendJob::ZEQSendJob(Request request, ZvObject* root) : m_request(std::move(request)), m_root(root) {}

ZEQSendJob::ZEQSendJob(Request request, ZvObject* root, const std::shared_ptr<ZvObject>& target,
                       uint64_t generation)
    : m_request(std::move(request)), m_root(root), m_target(target), m_generation(generation) {}

void ZEQSendJob::execute() {
    if (ZEQ* hub = m_root->hub()) hub->processRequest(m_request, m_target, m_generation);
}

std::string ZEQSendJob::description() const {
    return std::string(messageTypeName(m_request.type)) + " flags: " + std::to_string(m_request.flags) + " " +
           SecretMembers::maskedSummary(m_request.request, kLongestText);
}

}  // namespace zeq
}  // namespace quorvex
