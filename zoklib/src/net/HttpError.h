#ifndef QUORVEX_NET_HTTPERROR_H
#define QUORVEX_NET_HTTPERROR_H

#include <cstdint>
#include <string>

#include "ZVError.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace net {

// The status of an HTTP response that did not succeed (ZVErr_HTTPErrorCode).
class HttpError : public ZVError {
public:
    // "httpcode", the same string object on every call.
    static const std::string& httpCodeKey();

    explicit HttpError(int32_t statusCode);

    // "ZVErr_HTTPErrorCode:%d": the bare status, without a key.
    std::string toString() const override;
    // "errorcode" and "httpcode" as a 64-bit integer.
    base::Variant toVariant() const override;

    int32_t statusCode() const { return m_statusCode; }

private:
    const int32_t m_statusCode;
};

}  // namespace net
}  // namespace quorvex

#endif
