#include "CEmpEngineBase.h"

#include <utility>

#include "JSONFormatter.h"
#include "Variant.h"

namespace qox {

CEmpEngineBase::~CEmpEngineBase() = default;

int CEmpEngineBase::Execute(std::string&, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&) {
    return 0;
}

bool CEmpEngineBase::ExecuteWithParamList(std::string&, const std::string&, const ParamList&) {
    return false;
}

void CEmpEngineBase::Destroy() {}

void CEmpEngineBase::SendEvent(int type, const std::string& text) {
    SendEvent(type, std::string(), text);
}

void CEmpEngineBase::SendEvent(int type, const std::string& target, const std::string& text) {
    if (m_sink) m_sink(type, target, text);
}

void CEmpEngineBase::SetReturnValueInteger(std::string& result, int value) {
    result = std::to_string(value);
}

void CEmpEngineBase::SetReturnValueASCII(std::string& result, std::string& text) {
    result = quorvex::base::JSONFormatter().format(quorvex::base::Variant(text));
}

void CEmpEngineBase::setEventSink(EventSink sink) {
    m_sink = std::move(sink);
}

}  // namespace qox
