#ifndef QUORVEX_NET_CURLERROR_H
#define QUORVEX_NET_CURLERROR_H

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "ZVError.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace net {

// The libcurl result of a failed curl call (ZVErr_CurlError). Built from an
// easy-interface result it shows "ecode", from a multi-interface result
// "mcode"; only one of the two.
class CurlError : public ZVError {
public:
    static const std::string ecodeKey;
    static const std::string mcodeKey;

    explicit CurlError(CURLcode code);
    explicit CurlError(CURLMcode code);

    // "ZVErr_CurlError:mcode=%d" when mcode is not 0, else ":ecode=%d".
    std::string toString() const override;
    // "errorcode" and one of "ecode"/"mcode" as a 64-bit integer.
    base::Variant toVariant() const override;

    int32_t ecode() const { return m_ecode; }
    int32_t mcode() const { return m_mcode; }

private:
    const int32_t m_ecode;
    const int32_t m_mcode;
};

}  // namespace net
}  // namespace quorvex

#endif
