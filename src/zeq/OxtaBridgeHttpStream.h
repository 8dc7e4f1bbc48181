#ifndef QUORVEX_ZEQ_OXTABRIDGEHTTPSTREAM_H
#define QUORVEX_ZEQ_OXTABRIDGEHTTPSTREAM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IHttpStream.h"

namespace quorvex {
namespace zeq {

// A response the script received by its own means, given as its raw header
// text, so that a security context's response check can read the signature
// header through the stream interface. Nothing is ever sent: the status is
// 200 and the body empty whatever the text says.
//
// The text is read as "name:value" records, each value ending at a carriage
// return whose next character is skipped (normally the line feed). Names
// are kept byte for byte (no trimming, no case folding); only spaces after
// the colon are skipped, and a name repeated collects its values in order.
class OxtaBridgeHttpStream : public net::IHttpStream {
public:
    explicit OxtaBridgeHttpStream(const std::string& headerText);

    // Every value under exactly that name, in order; empty when none.
    std::vector<std::string> getResponseHeader(const std::string& name) override;

    void abort() override {}
    void perform(const Request&) override {}
    void reset() override {}
    void setTimeout(int64_t) override {}
    std::string getEffectiveUrl() override { return std::string(); }
    std::string getServerAddress() override { return std::string(); }
    int32_t getHttpStatus() override { return 200; }
    int64_t reservedQuery1() override { return 0; }
    int64_t reservedQuery2() override { return 0; }
    std::string getLocalAddress() override { return std::string(); }
    ZVErr getError() override;
    void setReceiveBufferSize(int32_t) override {}
    void disableCompression() override {}
    std::vector<uint8_t>& getResponseBody() override { return m_body; }

private:
    std::map<std::string, std::vector<std::string>> m_headers;
    std::vector<uint8_t> m_body;
};

}  // namespace zeq
}  // namespace quorvex

#endif
