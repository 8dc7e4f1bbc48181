#ifndef QUORVEX_TEST_FIXEDRESPONSESTREAM_H
#define QUORVEX_TEST_FIXEDRESPONSESTREAM_H

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "IHttpStream.h"

namespace quorvex {
namespace test {

// A stream that has received one fixed response: the headers and the body
// it was given. Nothing is sent; for code that only reads a response, such
// as the response checks of the request signers. Header only.
class FixedResponseStream : public net::IHttpStream {
public:
    typedef std::vector<std::pair<std::string, std::string>> Headers;

    explicit FixedResponseStream(Headers headers = Headers(), const std::string& body = std::string())
        : m_headers(std::move(headers)), m_body(body.begin(), body.end()) {}

    // Every value under the name in any letter case, in order, as the curl
    // stream answers.
    std::vector<std::string> getResponseHeader(const std::string& name) override {
        std::vector<std::string> values;
        for (const auto& header : m_headers)
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0) values.push_back(header.second);
        return values;
    }
    std::vector<uint8_t>& getResponseBody() override { return m_body; }
    int32_t getHttpStatus() override { return 200; }

    void abort() override {}
    void perform(const Request&) override {}
    void reset() override {}
    void setTimeout(int64_t) override {}
    std::string getEffectiveUrl() override { return std::string(); }
    std::string getServerAddress() override { return std::string(); }
    int64_t reservedQuery1() override { return 0; }
    int64_t reservedQuery2() override { return 0; }
    std::string getLocalAddress() override { return std::string(); }
    ZVErr getError() override { return ZVErr(); }
    void setReceiveBufferSize(int32_t) override {}
    void disableCompression() override {}

private:
    Headers m_headers;
    std::vector<uint8_t> m_body;
};

}  // namespace test
}  // namespace quorvex

#endif
