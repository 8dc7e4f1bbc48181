#include "ZokaBridge.h"

#include <algorithm>
#include <sstream>

#include "AudioBridge.h"
#include "DeviceBridge.h"
#include "IZokApplication.h"
#include "IZokLib.h"
#include "InstrumentationBridge.h"
#include "Log.h"
#include "LogBridge.h"
#include "MediaBridge.h"
#include "OxtaBridge.h"
#include "PlayerBridge.h"
#include "RegistrationBridge.h"
#include "SecretMembers.h"
#include "StorageBridge.h"
#include "SystemData.h"
#include "Time.h"
#include "TrelkZelpBridge.h"
#include "XmlToVariantFormatter.h"
#include "ZEQ.h"
#include "ZEQSendJob.h"
#include "ZEQZelpHandler.h"

namespace quorvex {
namespace zeq {

using base::Log;
using base::Variant;

namespace {

const ZvObject::PropertyInfo kZokaProperties[] = {
    {"debug", ZvObject::ReadOnly},
    {"zelpUrl", ZvObject::ReadOnly},
    {"options", ZvObject::ReadOnly},
    {"started", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* zokaMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"getConfigList", {}},
        {"parseJson", ZvObject::argumentNames("id", "json")},
        {"parseXml", ZvObject::argumentNames("id", "xml")},
        {"quit", {}},
        {"setConfigData", ZvObject::argumentNames("name", "data")},
        {nullptr, {}},
    };
    return table;
}

// The deepest nesting of arrays and objects in JSON text, strings skipped,
// found without building anything; malformed text counts its brackets.
int jsonNesting(const std::string& text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Whether arrays and maps nest deeper than levels in the value; the walk
// goes no deeper than that.
bool nestedDeeperThan(const Variant& value, int levels) {
    const bool array = value.type() == Variant::Type::Array;
    if (!array && value.type() != Variant::Type::StringMap) return false;
    if (levels == 0) return true;
    if (array) {
        for (const Variant& element : value.array())
            if (nestedDeeperThan(element, levels - 1)) return true;
    } else {
        for (const auto& member : value.map())
            if (nestedDeeperThan(member.second, levels - 1)) return true;
    }
    return false;
}

}  // namespace

ZokaBridge::ZokaBridge() : ZvObject("zoka", kZokaProperties, zokaMethods()) {}

ZokaBridge::~ZokaBridge() {
    m_reporter.reset();
    m_instrumentation.reset();
    m_trelkzelp.reset();
    m_registration.reset();
    m_oxta.reset();
    m_storage.reset();
    m_log.reset();
    m_player.reset();
    m_media.reset();
    m_device.reset();
    m_audio.reset();
}

void ZokaBridge::createChildren() {
    const std::shared_ptr<ZvObject> self = shared_from_this();
    const auto attach = [&self](const std::shared_ptr<ZvObject>& child) { child->setParent(self); };
    attach(m_audio = std::make_shared<AudioBridge>());
    attach(m_device = std::make_shared<DeviceBridge>());
    attach(m_media = std::make_shared<MediaBridge>());
    attach(m_player = std::make_shared<PlayerBridge>());
    attach(m_log = std::make_shared<LogBridge>());
    attach(m_storage = std::make_shared<StorageBridge>());
    attach(m_oxta = std::make_shared<OxtaBridge>());
    attach(m_registration = std::make_shared<RegistrationBridge>());
    attach(m_trelkzelp = std::make_shared<TrelkZelpBridge>());
    m_instrumentation = std::make_shared<InstrumentationBridge>();
    m_instrumentation->init();
    attach(m_instrumentation);
}

void ZokaBridge::start() {
    const std::weak_ptr<ZvObject> self = weak_from_this();
    // The factory builds the library, hands its system data the "zelp-url"
    // and peer-verification settings and starts it with this reporter.
    const std::shared_ptr<IZokLib> library = IZokLib::create([this, self](IZelpLib* lib) {
        m_reporter = std::make_shared<ZEQZelpHandler>(lib, self, "background");
        return std::static_pointer_cast<zelp::IZelpHandler>(m_reporter);
    });
    if (!library) {
        Log::error(TRACE_ZEQ, "No core library to start");
        return;
    }
    setLibrary(library);
    updatePath();
    listenToSystemData();
    updatePath();
}

void ZokaBridge::stop() {
    if (m_media) m_media->abort();
}

bool ZokaBridge::queueRequest(Request request) {
    ZEQ* zeq = hub();
    if (!zeq) return false;
    uint64_t generation = 0;
    std::shared_ptr<ZvObject> target = zeq->findTarget(request, &generation);
    return queueRequest(std::move(request), std::move(target), generation);
}

bool ZokaBridge::queueRequest(Request request, std::shared_ptr<ZvObject> target, uint64_t generation) {
    ZEQ* zeq = hub();
    if (!zeq) return false;
    if (!target) {
        Log::error(TRACE_ZEQ, "protocol error. Can't find object. %s",
                   SecretMembers::maskedJson(request.request).c_str());
        return true;
    }
    if (target->handlesSynchronously(request)) {
        target->handleRequest(request);
        return true;
    }
    // Dropped without a word while the hub is not running.
    return zeq->postJob(new ZEQSendJob(std::move(request), this, target, generation));
}

void ZokaBridge::sendConfigList() {
    Variant::Array names;
    if (const std::shared_ptr<IZokLib> zokLib = library()) {
        if (const std::shared_ptr<config::SystemData> data = zokLib->getSystemData())
            for (const std::string& name : data->getConfigList()) names.emplace_back(name);
    }
    sendEvent("config", Variant(std::move(names)), messageTime());
}

std::string ZokaBridge::stringArgument(const Request& request, const char* name, bool* found,
                                       const std::string& defaultValue) {
    const Variant& value = request.request[name];
    const Variant text = value.convert(Variant::Type::String);
    if (found) *found = !text.isNull();
    return text.isNull() ? defaultValue : text.string();
}

int32_t ZokaBridge::integerArgument(const Request& request, const char* name, bool* found) {
    const Variant number = request.request[name].convert(Variant::Type::Integer);
    if (found) *found = !number.isNull();
    return static_cast<int32_t>(static_cast<uint32_t>(number.integer()));
}

uint64_t ZokaBridge::unsignedArgument(const Request& request, const char* name, bool* found) {
    const Variant& value = request.request[name];
    const Variant integer = value.convert(Variant::Type::Integer);
    const Variant number = value.convert(Variant::Type::Double);
    if (found) *found = !integer.isNull() || !number.isNull();
    if (value.type() == Variant::Type::Integer || (!integer.isNull() && number.isNull()))
        return static_cast<uint64_t>(integer.integer());
    if (number.isNull()) return 0;
    const double d = number.real();
    if (d != d) return 0;
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    if (d >= 0) return static_cast<uint64_t>(d);
    if (d <= -9223372036854775808.0) return static_cast<uint64_t>(INT64_MIN);
    return static_cast<uint64_t>(static_cast<int64_t>(d));
}

bool ZokaBridge::invoke(int method, const Request& request) {
    switch (method) {
        case GetConfigList:
            sendConfigList();
            return true;
        case ParseJson:
            return parseJson(request);
        case ParseXml:
            return parseXml(request);
        case Quit:
            if (ZEQ* zeq = hub()) zeq->quit();
            return true;
        case SetConfigData:
            return setConfigData(request);
        default:
            return ZvObject::invoke(method, request);
    }
}

bool ZokaBridge::idAndText(const Request& request, int method, const char* textName, int32_t* id,
                           std::string* text) {
    bool found = false;
    *id = integerArgument(request, "id", &found);
    if (!found) {
        missingArgumentAt(method, "id");
        return false;
    }
    *text = stringArgument(request, textName, &found);
    if (!found) missingArgumentAt(method, textName);
    return found;
}

bool ZokaBridge::parseJson(const Request& request) {
    int32_t id = 0;
    std::string json;
    if (!idAndText(request, ParseJson, "json", &id, &json)) return false;
    Variant::Array values;
    // Refused like text that is not JSON.
    if (jsonNesting(json) > kMaxParsedNesting) {
        Log::error(TRACE_ZEQ, "parseJson: text nested deeper than %d levels", kMaxParsedNesting);
    } else {
        std::istringstream in(json);
        for (;;) {
            Variant value = Variant::fromJSON(in);
            if (value.isNull()) break;
            values.push_back(std::move(value));
        }
    }
    Variant::StringMap data;
    data["id"] = static_cast<long long>(id);
    data["object"] = Variant(std::move(values));
    sendEvent("parsedJson", Variant(std::move(data)), messageTime());
    return true;
}

bool ZokaBridge::parseXml(const Request& request) {
    int32_t id = 0;
    std::string xml;
    if (!idAndText(request, ParseXml, "xml", &id, &xml)) return false;
    base::XmlToVariantFormatter formatter;
    Variant object{Variant::StringMap()};
    bool parsed = formatter.parse(xml, object.map());
    // Each element is a map and the array of its children (its attributes
    // are a map beside them).
    if (parsed && nestedDeeperThan(object, 2 * kMaxParsedNesting)) {
        Log::error(TRACE_ZEQ, "parseXml: elements nested deeper than %d levels", kMaxParsedNesting);
        parsed = false;
    }
    Variant::StringMap data;
    data["id"] = static_cast<long long>(id);
    data["success"] = parsed;
    if (parsed) data["object"] = std::move(object);
    sendEvent("parsedXml", Variant(std::move(data)), messageTime());
    return true;
}

bool ZokaBridge::setConfigData(const Request& request) {
    bool found = false;
    const std::string name = stringArgument(request, "name", &found);
    if (!found) {
        missingArgumentAt(SetConfigData, "name");
        return false;
    }
    const std::string text = stringArgument(request, "data", &found);
    if (!found) {
        missingArgumentAt(SetConfigData, "data");
        return false;
    }
    config::SystemData::Group group;
    for (const auto& entry : Variant::fromQueryString(text, true)) {
        const Variant value = entry.second.convert(Variant::Type::String);
        group[entry.first] = value.isNull() ? std::string() : value.string();
    }
    if (const std::shared_ptr<IZokLib> zokLib = library()) {
        if (const std::shared_ptr<config::SystemData> data = zokLib->getSystemData())
            data->setSystemFileGroup(name, group);
    }
    return true;
}

bool ZokaBridge::getProperty(int property, Variant* value) {
    if (!library()) {
        *value = Variant();
        return true;
    }
    switch (property) {
        case Debug:
            *value = false;
            return true;
        case ZelpUrl: {
            const std::shared_ptr<config::SystemData> data = library()->getSystemData();
            *value = data ? Variant(data->getZelpUrl()) : Variant();
            return true;
        }
        case Options:
            *value = Variant();
            return true;
        case Started: {
            const IZokApplication* application = IZokApplication::instance();
            *value = static_cast<long long>(application ? application->startTime().ms() : 0);
            return true;
        }
        default:
            return false;
    }
}

void ZokaBridge::systemDataChanged(const std::string& parameter) {
    ZEQ* zeq = hub();
    if (parameter == "serverTime") {
        // Like "aboutToQuit": an event of no object.
        if (zeq)
            zeq->sendResponse(Response::event(std::string(), "serverTimeChanged",
                                              static_cast<long long>(base::Time::now().ms() / 1000),
                                              messageTime()));
    } else if (parameter == "testDriverIPAddress") {
        const std::shared_ptr<IZokLib> zokLib = library();
        if (!zeq || !zokLib) return;
        if (const std::shared_ptr<config::SystemData> data = zokLib->getSystemData())
            zeq->startTelnetServer(data->getTestDriverIpAddress());
    } else if (parameter == "registered") {
        if (m_registration) m_registration->refreshAccountProperties();
    } else if (parameter == "zelpFactoryReset") {
        if (m_registration) m_registration->appResetRequiredChanged();
    } else if (parameter == "zelpUrl") {
        sendPropertyUpdate({ZelpUrl});
    } else if (parameter == "xid") {
        if (m_log) m_log->xidChanged();
    } else if (parameter == "logLevel") {
        if (m_log) m_log->levelChanged();
    } else if (parameter == "sessionID") {
        if (m_log) m_log->sessionIdChanged();
    }
}

}  // namespace zeq
}  // namespace quorvex
