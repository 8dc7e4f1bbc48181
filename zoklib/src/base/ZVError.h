#ifndef QUORVEX_ZVERROR_H
#define QUORVEX_ZVERROR_H

#include <cstdint>
#include <string>

#include "Variant.h"

namespace quorvex {

// One failure: an error code and, in subclasses, the facts that explain it.
// Immutable once built, so any thread may render it. Subclasses of other
// layers follow the same contract: the text form begins with the code's name
// and a colon, followed by key=value fields; the Variant form is a map with
// "errorcode" and one entry per field under public key constants.
class ZVError {
public:
    static const std::string errorCodeKey;

    explicit ZVError(uint32_t code) : m_code(code) {}
    virtual ~ZVError() = default;

    // The code's name alone (empty for a code the table does not know).
    virtual std::string toString() const;
    // A new map: "errorcode" with the code's name.
    virtual base::Variant toVariant() const;

    uint32_t code() const { return m_code; }
    // The Variant form as compact JSON text.
    std::string toJSON() const;

private:
    const uint32_t m_code;
};

// An operation ran out of time.
class ZVErrorTimedOut : public ZVError {
public:
    static const std::string timeoutKey;

    explicit ZVErrorTimedOut(uint32_t timeoutMs);

    std::string toString() const override;
    base::Variant toVariant() const override;

    uint32_t timeoutMs() const { return m_timeoutMs; }

private:
    const uint32_t m_timeoutMs;
};

// A system call failed with an error number.
class SysError : public ZVError {
public:
    static const std::string& errnoKey();

    explicit SysError(int32_t errorNumber);

    std::string toString() const override;
    base::Variant toVariant() const override;

    int64_t errorNumber() const { return m_errorNumber; }

private:
    const int64_t m_errorNumber;
};

namespace base {

// The adaptive-streaming engine reported a result code.
class ASError : public ZVError {
public:
    static const std::string asCodeKey;

    explicit ASError(int32_t asCode);

    std::string toString() const override;
    Variant toVariant() const override;

    int32_t asCode() const { return m_asCode; }

private:
    const int32_t m_asCode;
};

}  // namespace base
}  // namespace quorvex

#endif
