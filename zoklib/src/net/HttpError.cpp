#include "HttpError.h"

#include "StringFormatter.h"

namespace quorvex {
namespace net {

namespace {
const std::string g_httpCodeKey = "httpcode";
}

const std::string& HttpError::httpCodeKey() {
    return g_httpCodeKey;
}

HttpError::HttpError(int32_t statusCode) : ZVError(ZVErr_HTTPErrorCode), m_statusCode(statusCode) {}

std::string HttpError::toString() const {
    return base::StringFormatter::format("%s:%d", ZVErrorCodeName(code()), m_statusCode);
}

base::Variant HttpError::toVariant() const {
    base::Variant map = ZVError::toVariant();
    map[httpCodeKey()] = static_cast<int64_t>(m_statusCode);
    return map;
}

}  // namespace net
}  // namespace quorvex
