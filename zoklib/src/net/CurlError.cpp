#include "CurlError.h"

#include "StringFormatter.h"

namespace quorvex {
namespace net {

const std::string CurlError::ecodeKey = "ecode";
const std::string CurlError::mcodeKey = "mcode";

CurlError::CurlError(CURLcode code) : ZVError(ZVErr_CurlError), m_ecode(code), m_mcode(0) {}

CurlError::CurlError(CURLMcode code) : ZVError(ZVErr_CurlError), m_ecode(0), m_mcode(code) {}

std::string CurlError::toString() const {
    if (m_mcode != 0) return base::StringFormatter::format("%s:mcode=%d", ZVErrorCodeName(code()), m_mcode);
    return base::StringFormatter::format("%s:ecode=%d", ZVErrorCodeName(code()), m_ecode);
}

base::Variant CurlError::toVariant() const {
    base::Variant map = ZVError::toVariant();
    if (m_mcode != 0) {
        map[mcodeKey] = static_cast<int64_t>(m_mcode);
    } else {
        map[ecodeKey] = static_cast<int64_t>(m_ecode);
    }
    return map;
}

}  // namespace net
}  // namespace quorvex
