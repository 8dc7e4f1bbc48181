#include "PageDescription.h"

#include <JavaScriptCore/JavaScript.h>

#include <cmath>
#include <memory>

#include "JSBridge.h"

namespace npapihost {

namespace {

// Reads the description with the script engine's own JSON reader, in a
// context of its own that holds nothing else.
class JsonReader {
public:
    JsonReader() : m_context(JSGlobalContextCreateInGroup(JSBridge::threadGroup(), nullptr)) {}
    ~JsonReader() { JSGlobalContextRelease(m_context); }

    JSValueRef parse(const std::string& text) {
        JSStringRef json = JSStringCreateWithUTF8CString(text.c_str());
        JSValueRef value = JSValueMakeFromJSONString(m_context, json);
        JSStringRelease(json);
        return value;
    }

    JSValueRef member(JSValueRef object, const char* name) {
        if (!object || !JSValueIsObject(m_context, object)) return nullptr;
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        JSValueRef value =
            JSObjectGetProperty(m_context, JSValueToObject(m_context, object, nullptr), key, nullptr);
        JSStringRelease(key);
        return value && !JSValueIsUndefined(m_context, value) ? value : nullptr;
    }

    bool text(JSValueRef value, std::string& out) {
        if (!value || !JSValueIsString(m_context, value)) return false;
        JSStringRef string = JSValueToStringCopy(m_context, value, nullptr);
        const size_t room = JSStringGetMaximumUTF8CStringSize(string);
        std::unique_ptr<char[]> buffer(new char[room]);
        JSStringGetUTF8CString(string, buffer.get(), room);
        JSStringRelease(string);
        out = buffer.get();
        return true;
    }

    bool integer(JSValueRef value, int& out) {
        if (!value || !JSValueIsNumber(m_context, value)) return false;
        const double number = JSValueToNumber(m_context, value, nullptr);
        if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 2147483647.0)
            return false;
        out = static_cast<int>(number);
        return true;
    }

    bool boolean(JSValueRef value, bool& out) {
        if (!value || !JSValueIsBoolean(m_context, value)) return false;
        out = JSValueToBoolean(m_context, value);
        return true;
    }

    // The elements of an array; false for anything else.
    bool elements(JSValueRef value, std::vector<JSValueRef>& out) {
        if (!value || !JSValueIsArray(m_context, value)) return false;
        int length = 0;
        if (!integer(member(value, "length"), length)) return false;
        JSObjectRef array = JSValueToObject(m_context, value, nullptr);
        for (int i = 0; i < length; ++i)
            out.push_back(JSObjectGetPropertyAtIndex(m_context, array, static_cast<unsigned>(i), nullptr));
        return true;
    }

    // The elements of the named member: none when it is absent; false with
    // a reason when it is no list.
    bool listMember(JSValueRef object, const char* name, std::vector<JSValueRef>& out, std::string& error) {
        out.clear();
        JSValueRef value = member(object, name);
        if (!value || elements(value, out)) return true;
        error = "\"" + std::string(name) + "\" is not a list";
        return false;
    }

private:
    JSGlobalContextRef m_context;
};

bool readObject(JsonReader& json, JSValueRef value, PageObject& object, std::string& error) {
    if (!json.text(json.member(value, "id"), object.id) ||
        !json.text(json.member(value, "type"), object.type)) {
        error = "an object needs an \"id\" and a \"type\"";
        return false;
    }
    if (JSValueRef data = json.member(value, "data")) {
        if (!json.text(data, object.data)) {
            error = "\"data\" of " + object.id + " is not a text";
            return false;
        }
        object.hasData = true;
    }
    std::vector<JSValueRef> attributes;
    if (JSValueRef list = json.member(value, "attributes")) {
        if (!json.elements(list, attributes)) {
            error = "\"attributes\" of " + object.id + " is not a list";
            return false;
        }
    }
    for (JSValueRef attribute : attributes) {
        std::vector<JSValueRef> pair;
        std::string name, text;
        if (!json.elements(attribute, pair) || pair.size() != 2 || !json.text(pair[0], name) ||
            !json.text(pair[1], text)) {
            error = "an attribute of " + object.id + " is not a [name, value] pair of texts";
            return false;
        }
        object.attributes.emplace_back(name, text);
    }
    if (JSValueRef rect = json.member(value, "rect")) {
        std::vector<JSValueRef> numbers;
        if (!json.elements(rect, numbers) || numbers.size() != 4 || !json.integer(numbers[0], object.x) ||
            !json.integer(numbers[1], object.y) || !json.integer(numbers[2], object.width) ||
            !json.integer(numbers[3], object.height) || object.width < 0 || object.height < 0) {
            error = "\"rect\" of " + object.id + " is not [x, y, width, height]";
            return false;
        }
    }
    return true;
}

}  // namespace

bool PageDescription::parse(const std::string& text, PageDescription& page, std::string& error) {
    if (text.size() > kMaxBytes) {
        error = "the page description is larger than 1 MiB";
        return false;
    }
    JsonReader json;
    JSValueRef root = json.parse(text);
    if (!root || !json.member(root, "url") || !json.text(json.member(root, "url"), page.url)) {
        error = "the page description is no JSON object with a \"url\" text";
        return false;
    }
    JSValueRef value;
    if ((value = json.member(root, "trusted")) && !json.boolean(value, page.trusted)) error = "trusted";
    if ((value = json.member(root, "sasOpen")) && !json.boolean(value, page.sasOpen)) error = "sasOpen";
    if ((value = json.member(root, "appId")) && !json.integer(value, page.appId)) error = "appId";
    if ((value = json.member(root, "timeoutMs")) && !json.integer(value, page.timeoutMs)) error = "timeoutMs";
    if ((value = json.member(root, "scriptLimitMs")) &&
        (!json.integer(value, page.scriptLimitMs) || page.scriptLimitMs < 1 || page.scriptLimitMs > 600000))
        error = "scriptLimitMs";
    if ((value = json.member(root, "memoryBudgetMiB")) &&
        (!json.integer(value, page.memoryBudgetMiB) || page.memoryBudgetMiB < 0 ||
         page.memoryBudgetMiB > 65536))
        error = "memoryBudgetMiB";
    if ((value = json.member(root, "appData")) && !json.text(value, page.appData)) error = "appData";
    if ((value = json.member(root, "drmTypes")) && !json.text(value, page.drmTypes)) error = "drmTypes";
    if ((value = json.member(root, "script")) && !json.text(value, page.script)) error = "script";
    if (!error.empty()) {
        error = "\"" + error + "\" has the wrong type or is out of range";
        return false;
    }
    std::vector<JSValueRef> list;
    if (!json.listMember(root, "boundary", list, error)) return false;
    for (JSValueRef entry : list) {
        std::string origin;
        if (!json.text(entry, origin)) {
            error = "\"boundary\" holds a value that is not a text";
            return false;
        }
        page.boundary.push_back(origin);
    }
    if (!json.listMember(root, "objects", list, error)) return false;
    for (JSValueRef entry : list) {
        PageObject object;
        if (!readObject(json, entry, object, error)) return false;
        page.objects.push_back(object);
    }
    if (!json.listMember(root, "body", list, error)) return false;
    for (JSValueRef entry : list) {
        PagePart part;
        if (JSValueRef script = json.member(entry, "script")) {
            if (!json.text(script, part.script)) {
                error = "a \"script\" of \"body\" is not a text";
                return false;
            }
            part.isScript = true;
        } else if (!readObject(json, entry, part.object, error)) {
            return false;
        }
        page.body.push_back(part);
    }
    return true;
}

bool PageDescription::parseObject(const std::string& text, PageObject& object, std::string& error) {
    if (text.size() > kMaxBytes) {
        error = "the object's description is larger than 1 MiB";
        return false;
    }
    JsonReader json;
    return readObject(json, json.parse(text), object, error);
}

std::string originOf(const std::string& url) {
    const size_t slashes = url.find("//");
    if (slashes == std::string::npos) return url;
    const size_t path = url.find('/', slashes + 2);
    return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace npapihost
