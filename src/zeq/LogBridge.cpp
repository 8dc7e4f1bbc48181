#include "LogBridge.h"

#include <cstdio>
#include <sstream>

#include "Base64.h"
#include "Instrumentation.h"
#include "Log.h"
#include "SystemData.h"
#include "ZVErrorCode.h"
#include "ZokLib.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Log;
using base::ScopedMutex;
using base::Variant;

namespace {

const ZvObject::PropertyInfo kLogProperties[] = {
    {"UIContext", ZvObject::ReadWrite},
    {"appid", ZvObject::ReadOnly},
    {"areas", ZvObject::ReadOnly},
    {"errorCodes", ZvObject::ReadOnly},
    {"level", ZvObject::ReadWrite},
    {"levels", ZvObject::ReadOnly},
    {"sendLogBlobsToJS", ZvObject::ReadWrite},
    {"sessionid", ZvObject::ReadWrite},
    {"traceAreas", ZvObject::ReadWrite},
    {"xid", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* logMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"flush", {}},
        {"getLogBlobs", {}},
        {"log", ZvObject::argumentNames("logLevel", "msg", "traceArea", "tags", "type")},
        {"resetSessionID", {}},
        {nullptr, {}},
    };
    return table;
}

std::string variantText(const Variant& value) {
    const Variant text = value.convert(Variant::Type::String);
    return text.isNull() ? std::string() : text.string();
}

}  // namespace

LogBridge::LogBridge()
    : ZvObject("log", kLogProperties, logMethods()),
      m_traceAreasListener(this, TraceAreasProperty),
      m_mutex(MutexRank_Unranked, "LogBridge") {}

LogBridge::~LogBridge() {
    std::shared_ptr<zelp::ZelpLogSink> sink;
    {
        ScopedMutex lock(m_mutex);
        sink = std::move(m_registeredSink);
    }
    if (sink) sink->removeListener(this);
}

bool LogBridge::handlesSynchronously(const Request&) {
    return true;
}

std::shared_ptr<zelp::ZelpLogSink> LogBridge::logSink() const {
    const auto core = std::dynamic_pointer_cast<ZokLib>(library());
    return core ? core->getLogSink() : nullptr;
}

std::string LogBridge::escapeControls(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool LogBridge::invoke(int method, const Request& request) {
    switch (method) {
        case Flush: {
            // The upload sink takes a record of type "flush" as the order.
            Log::Message record(TRACE_ZELPLOGGER, Log::Info, "flush");
            record.text = "flush";
            record.send();
            return true;
        }
        case GetLogBlobs:
            if (const std::shared_ptr<zelp::ZelpLogSink> sink = logSink()) sink->schedule(true);
            return true;
        case LogRecord:
            return log(request);
        case ResetSessionId:
            if (const std::shared_ptr<IZokLib> zokLib = library())
                if (const std::shared_ptr<config::SystemData> data = zokLib->getSystemData())
                    data->newSessionId();
            return true;
        default:
            return ZvObject::invoke(method, request);
    }
}

bool LogBridge::log(const Request& request) {
    const Variant level = request.request["logLevel"].convert(Variant::Type::Integer);
    if (level.isNull()) {
        missingArgument("log", "logLevel");
        return false;
    }
    if (level.integer() == Log::Trace) return true;
    std::string areaName = variantText(request.request["traceArea"]);
    if (areaName.empty()) areaName = "UI_SCRIPT";
    base::TraceArea* area = base::TraceArea::find(areaName);
    Log::Message record(area ? *area : TRACE_UI_SCRIPT, static_cast<int>(level.integer()),
                        escapeControls(variantText(request.request["type"])));
    record.text = escapeControls(variantText(request.request["msg"]));
    const Variant& stack = request.request["stack"];
    if (stack.type() == Variant::Type::Array) record.setTag("callstack", escapeControls(stack.toString()));
    Variant tags = request.request["tags"];
    if (tags.type() == Variant::Type::String) {
        std::istringstream in(tags.string());
        tags = Variant::fromJSON(in);
    }
    if (tags.type() == Variant::Type::StringMap)
        for (const auto& tag : tags.map())
            record.setTag(escapeControls(tag.first), escapeControls(variantText(tag.second)));
    record.send();
    return true;
}

Variant LogBridge::errorCodes() {
    Variant codes;
    codes["ZVErr_OK"] = 1;
    for (const uint32_t base : {0xF0000000u, 0xF0010000u, 0xF0020000u}) {
        // The tables have no holes wider than this.
        for (uint32_t code = base + 1; code < base + 0x100; ++code)
            if (const char* name = ZVErrorCodeName(code))
                codes[name] = static_cast<long long>(static_cast<int32_t>(code));
    }
    return codes;
}

bool LogBridge::getProperty(int property, Variant* value) {
    if (property < UIContext || property > Xid) return false;
    const std::shared_ptr<IZokLib> zokLib = library();
    const std::shared_ptr<config::SystemData> data = zokLib ? zokLib->getSystemData() : nullptr;
    *value = Variant();
    if (!data) return true;
    switch (property) {
        case UIContext: {
            ScopedMutex lock(m_mutex);
            *value = m_uiContext;
            break;
        }
        case AppId:
            *value = std::to_string(data->getAppId());
            break;
        case Areas: {
            Variant::Array names;
            for (const base::TraceArea* area : base::TraceArea::getAreas(std::string()))
                names.emplace_back(area->name);
            *value = Variant(std::move(names));
            break;
        }
        case ErrorCodes:
            *value = errorCodes();
            break;
        case Level:
            *value = data->getLogLevel();
            break;
        case Levels: {
            Variant levels;
            levels["console"] = -1;
            levels["trace"] = 10;
            levels["debug"] = 20;
            levels["info"] = 30;
            levels["warn"] = 40;
            levels["error"] = 50;
            levels["fatal"] = 60;
            *value = levels;
            break;
        }
        case SendLogBlobsToJS: {
            ScopedMutex lock(m_mutex);
            *value = m_sendLogBlobs;
            break;
        }
        case SessionId:
            *value = std::to_string(data->getSessionId());
            break;
        case TraceAreasProperty:
            *value = base::TraceAreas::enabledList();
            break;
        default:
            *value = std::to_string(data->getXid());
            break;
    }
    return true;
}

bool LogBridge::setProperty(int property, const Variant& value) {
    switch (property) {
        case UIContext: {
            const std::string context = variantText(value);
            {
                ScopedMutex lock(m_mutex);
                m_uiContext = context;
            }
            Variant event;
            event["context"] = context;
            zoklog::Instrumentation::switchedEvent("zoka.ui-context", event);
            sendPropertyUpdate({UIContext});
            return true;
        }
        case Level: {
            const Variant level = value.convert(Variant::Type::Integer);
            const std::shared_ptr<IZokLib> zokLib = library();
            if (!level.isNull() && zokLib && zokLib->getSystemData())
                zokLib->getSystemData()->setLogLevel(static_cast<int32_t>(level.integer()));
            return true;
        }
        case SendLogBlobsToJS: {
            const Variant flag = value.convert(Variant::Type::Boolean);
            const std::shared_ptr<zelp::ZelpLogSink> sink = logSink();
            {
                ScopedMutex lock(m_mutex);
                if (!flag.isNull()) m_sendLogBlobs = flag.boolean();
                if (sink) {
                    if (m_sendLogBlobs) {
                        sink->addListener(this);
                        m_registeredSink = sink;
                    } else {
                        sink->removeListener(this);
                        m_registeredSink.reset();
                    }
                    sink->setForwardToListeners(m_sendLogBlobs);
                }
            }
            sendPropertyUpdate({SendLogBlobsToJS});
            return true;
        }
        case TraceAreasProperty: {
            const Variant text = value.convert(Variant::Type::String);
            if (text.isNull()) return false;
            bool known = true;
            const base::TraceAreas areas = base::TraceAreas::parse(text.string(), &known);
            return known && areas.apply(base::TraceAreas::Replace);
        }
        default:
            return false;
    }
}

void LogBridge::xidChanged() {
    sendPropertyUpdate({Xid});
}
void LogBridge::levelChanged() {
    sendPropertyUpdate({Level});
}

void LogBridge::sessionIdChanged() {
    sendPropertyUpdate({SessionId});
    Variant id;
    getProperty(SessionId, &id);
    sendEvent("sessionIDChanged", id, messageTime());
}

void LogBridge::messageReceived(uint32_t count, uint32_t bytes) {
    Variant data;
    data["messageCount"] = static_cast<long long>(count);
    data["bytes"] = static_cast<long long>(bytes);
    sendEvent("logBlobMessageReceived", data, messageTime());
}

void LogBridge::logBlobReady(const std::string& blob) {
    Variant data;
    data["logBlob"] = base::Base64::encode(blob);
    sendEvent("logBlobReady", data, messageTime());
}

}  // namespace zeq
}  // namespace quorvex
