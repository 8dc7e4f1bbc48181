#include "ScriptablePluginObject.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CPlAVObject.h"
#include "CPlugin.h"
#include "NPNFuncs.h"
#include "StageboxLog.h"

using NSPlAVObject::CPlAVObject;

namespace {

enum Method {
    M_GetPluginInfo,
    M_play,
    M_stop,
    M_seek,
    M_getVolume,
    M_setVolume,
    M_setFullScreen,
    M_next,
    M_previous,
    M_setPrerollBufferSize,
    M_getSinkProtocolInfo,
    M_getTransportStateVariables,
    M_setTransportStateVariables,
    M_setPlayerBufferSize,
    M_GetTotalNumOfStreamID,
    M_GetCurrentStreamID,
    M_GetStreamLanguageInfo,
    M_SetStreamID,
    kMethods
};

enum Property {
    P_data,
    P_playPosition,
    P_playTime,
    P_playState,
    P_error,
    P_speed,
    P_fullScreen,
    P_onPlayStateChange,
    P_onFullScreenChange,
    P_onPrerollBufferReady,
    P_nrTracks,
    P_currentTrackIndex,
    P_persist,
    P_width,
    P_height,
    P_datatype,
    P_maxPrerollBufferSize,
    kProperties
};

const char* const kMethodNames[kMethods] = {"GetPluginInfo",
                                            "play",
                                            "stop",
                                            "seek",
                                            "getVolume",
                                            "setVolume",
                                            "setFullScreen",
                                            "next",
                                            "previous",
                                            "setPrerollBufferSize",
                                            "getSinkProtocolInfo",
                                            "getTransportStateVariables",
                                            "setTransportStateVariables",
                                            "setPlayerBufferSize",
                                            "GetTotalNumOfStreamID",
                                            "GetCurrentStreamID",
                                            "GetStreamLanguageInfo",
                                            "SetStreamID"};

const char* const kPropertyNames[kProperties] = {"data",
                                                 "playPosition",
                                                 "playTime",
                                                 "playState",
                                                 "error",
                                                 "speed",
                                                 "fullScreen",
                                                 "onPlayStateChange",
                                                 "onFullScreenChange",
                                                 "onPrerollBufferReady",
                                                 "nrTracks",
                                                 "currentTrackIndex",
                                                 "persist",
                                                 "width",
                                                 "height",
                                                 "datatype",
                                                 "maxPrerollBufferSize"};

// The browser gives the same identifier for a name for the process's life.
NPIdentifier sMethods[kMethods];
NPIdentifier sProperties[kProperties];

int find(const NPIdentifier* slots, int count, NPIdentifier name) {
    for (int i = 0; i < count; ++i)
        if (slots[i] && slots[i] == name) return i;
    return -1;
}

CPlAVObject* mediaObjectOf(NPP npp) {
    CPlugin* plugin = npp ? static_cast<CPlugin*>(npp->pdata) : nullptr;
    return plugin ? plugin->mediaObject() : nullptr;
}

// A browser-owned copy of text as the string result; false when no copy
// could be made.
bool stringResult(const char* text, NPVariant* result) {
    const size_t length = std::strlen(text);
    char* copy = NPNFuncs.memalloc ? static_cast<char*>(NPNFuncs.memalloc(static_cast<uint32_t>(length + 1)))
                                   : nullptr;
    if (!copy) return false;
    std::memcpy(copy, text, length + 1);
    STRINGN_TO_NPVARIANT(copy, static_cast<uint32_t>(length), *result);
    return true;
}

// A zero-terminated browser copy of a script string, for the media
// object's setters; null when memory ran out.
char* browserCopy(const NPString& text) {
    char* copy = NPNFuncs.memalloc ? static_cast<char*>(NPNFuncs.memalloc(text.UTF8Length + 1)) : nullptr;
    if (!copy) {
        STAGEBOX_LOG("[%s:%s:%d]\n          Memory Allocation Failed!!!");
        return nullptr;
    }
    std::memset(copy, 0, text.UTF8Length + 1);
    std::memcpy(copy, text.UTF8Characters, text.UTF8Length);
    return copy;
}

void browserFree(char* copy) {
    if (NPNFuncs.memfree) NPNFuncs.memfree(copy);
}

bool setHandler(CPlAVObject* object, int property, const NPVariant* value) {
    auto set = [&](const char* script, NPObject* func) {
        if (property == P_onPlayStateChange)
            object->SetonPlayStateChange(nullptr, script, func);
        else if (property == P_onFullScreenChange)
            object->SetonFullScreenChange(nullptr, script, func);
        else
            object->SetonPrerollBufferReady(nullptr, script, func);
    };
    if (NPVARIANT_IS_STRING(*value)) {
        char* script = browserCopy(NPVARIANT_TO_STRING(*value));
        if (!script) return false;
        set(script, nullptr);
        browserFree(script);
    } else if (NPVARIANT_IS_OBJECT(*value)) {
        set(nullptr, NPVARIANT_TO_OBJECT(*value));
    }
    return true;
}

// Whether a value's value word is non-zero: a boolean, a number, or the
// pointer of a string or an object.
bool isSet(const NPVariant& value) {
    if (NPVARIANT_IS_BOOLEAN(value)) return NPVARIANT_TO_BOOLEAN(value);
    if (NPVARIANT_IS_INT32(value)) return NPVARIANT_TO_INT32(value) != 0;
    if (NPVARIANT_IS_DOUBLE(value)) return ScriptablePluginObject::ToInt(&value) != 0;
    if (NPVARIANT_IS_STRING(value)) return NPVARIANT_TO_STRING(value).UTF8Characters != nullptr;
    if (NPVARIANT_IS_OBJECT(value)) return NPVARIANT_TO_OBJECT(value) != nullptr;
    return false;
}

}  // namespace

// Class glue ----------------------------------------------------------------

template <class T>
static NPObject* allocate(NPP npp, NPClass*) {
    return new (std::nothrow) T(npp);
}

// The record of class T: its allocation, and the base's forwarders.
template <class T>
static NPClass classOf() {
    typedef ScriptablePluginObjectBase B;
    return {NP_CLASS_STRUCT_VERSION,
            allocate<T>,
            B::_Deallocate,
            B::_Invalidate,
            B::_HasMethod,
            B::_Invoke,
            B::_InvokeDefault,
            B::_HasProperty,
            B::_GetProperty,
            B::_SetProperty,
            B::_RemoveProperty,
            B::_Enumerate,
            B::_Construct};
}

NPClass ScriptablePluginObject::s_class = classOf<ScriptablePluginObject>();
NPClass ConstructablePluginObject::s_class = classOf<ConstructablePluginObject>();

static ScriptablePluginObjectBase* self(NPObject* object) {
    return static_cast<ScriptablePluginObjectBase*>(object);
}

void ScriptablePluginObjectBase::_Deallocate(NPObject* object) {
    delete self(object);
}
void ScriptablePluginObjectBase::_Invalidate(NPObject* object) {
    self(object)->Invalidate();
}
bool ScriptablePluginObjectBase::_HasMethod(NPObject* object, NPIdentifier name) {
    return self(object)->HasMethod(name);
}
bool ScriptablePluginObjectBase::_Invoke(NPObject* object, NPIdentifier name, const NPVariant* args,
                                         uint32_t count, NPVariant* result) {
    return self(object)->Invoke(name, args, count, result);
}
bool ScriptablePluginObjectBase::_InvokeDefault(NPObject* object, const NPVariant* args, uint32_t count,
                                                NPVariant* result) {
    return self(object)->InvokeDefault(args, count, result);
}
bool ScriptablePluginObjectBase::_HasProperty(NPObject* object, NPIdentifier name) {
    return self(object)->HasProperty(name);
}
bool ScriptablePluginObjectBase::_GetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    return self(object)->GetProperty(name, result);
}
bool ScriptablePluginObjectBase::_SetProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
    return self(object)->SetProperty(name, value);
}
bool ScriptablePluginObjectBase::_RemoveProperty(NPObject* object, NPIdentifier name) {
    return self(object)->RemoveProperty(name);
}
bool ScriptablePluginObjectBase::_Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count) {
    return self(object)->Enumerate(names, count);
}
bool ScriptablePluginObjectBase::_Construct(NPObject* object, const NPVariant* args, uint32_t count,
                                            NPVariant* result) {
    return self(object)->Construct(args, count, result);
}

bool ConstructablePluginObject::Construct(const NPVariant*, uint32_t, NPVariant* result) {
    NPObject* made = NPNFuncs.createobject ? NPNFuncs.createobject(m_npp, &s_class) : nullptr;
    if (!made) return false;
    OBJECT_TO_NPVARIANT(made, *result);
    return true;
}

// The media object's script interface ---------------------------------------

void ScriptablePluginObject::InitIdentifiers() {
    if (!NPNFuncs.getstringidentifier) return;
    for (int i = 0; i < kMethods; ++i) sMethods[i] = NPNFuncs.getstringidentifier(kMethodNames[i]);
    for (int i = 0; i < kProperties; ++i) sProperties[i] = NPNFuncs.getstringidentifier(kPropertyNames[i]);
}

int ScriptablePluginObject::ToInt(const NPVariant* value) {
    if (!value) return 0;
    if (NPVARIANT_IS_INT32(*value)) return NPVARIANT_TO_INT32(*value);
    if (NPVARIANT_IS_DOUBLE(*value)) {
        const double number = NPVARIANT_TO_DOUBLE(*value);
        if (std::isnan(number)) return 0;
        if (number >= 2147483647.0) return INT_MAX;
        if (number <= -2147483648.0) return INT_MIN;
        return static_cast<int>(number);
    }
    return 0;
}

unsigned ScriptablePluginObject::ToSelector(const NPVariant& value, bool& valid) {
    valid = true;
    if (NPVARIANT_IS_INT32(value)) return static_cast<unsigned>(NPVARIANT_TO_INT32(value));
    if (NPVARIANT_IS_DOUBLE(value)) {
        const double number = NPVARIANT_TO_DOUBLE(value);
        if (!(number > 0)) return 0;
        if (number >= 4294967295.0) return UINT_MAX;
        return static_cast<unsigned>(number);
    }
    valid = false;
    return 1000;
}

bool ScriptablePluginObject::HasMethod(NPIdentifier name) {
    return find(sMethods, kMethods, name) >= 0;
}

bool ScriptablePluginObject::HasProperty(NPIdentifier name) {
    return find(sProperties, kProperties, name) >= 0;
}

bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) {
    return true;
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t count,
                                    NPVariant* result) {
    CPlAVObject* object = mediaObjectOf(m_npp);
    if (!object) return false;
    const NPVariant* first = count > 0 ? &args[0] : nullptr;
    const int n = ToInt(first);
    int value = 0;
    switch (find(sMethods, kMethods, name)) {
        case M_GetPluginInfo: {
            if (count != 1) return false;
            bool valid;
            const unsigned selector = ToSelector(args[0], valid);
            if (!valid)
                STAGEBOX_LOG("[%s:%s:%d]\n          GetPluginInfo:: Invalid Argument, using default values!");
            char buffer[1024] = {};
            object->GetPluginInfo(nullptr, selector, buffer);
            return stringResult(buffer, result);
        }
        case M_play:
            value = object->Play(nullptr, n);
            break;
        case M_stop:
            value = object->Stop(nullptr);
            break;
        case M_seek:
            value = object->Seek(nullptr, n);
            break;
        case M_getVolume:
            value = object->GetVolume(nullptr);
            break;
        case M_setVolume:
            value = object->SetVolume(nullptr, n);
            break;
        case M_setFullScreen: {
            bool on = false;
            if (first && NPVARIANT_IS_INT32(*first)) on = NPVARIANT_TO_INT32(*first) != 0;
            if (first && NPVARIANT_IS_DOUBLE(*first)) on = ToInt(first) != 0;
            value = object->SetFullScreen(nullptr, on);
            break;
        }
        case M_next:
            value = object->next(nullptr);
            break;
        case M_previous:
            value = object->previous(nullptr);
            break;
        case M_setPrerollBufferSize:
            if (count != 1) return false;
            value = object->setPrerollBufferSize(nullptr, n);
            break;
        case M_getSinkProtocolInfo: {
            char* text = object->GetSinkProtocolInfo(nullptr);
            if (!text) return true;
            const bool made = stringResult(text, result);
            delete[] text;
            return made;
        }
        case M_getTransportStateVariables:
        case M_setTransportStateVariables:
            return stringResult("", result);
        case M_setPlayerBufferSize:
            value = object->setPlayerBufferSize(nullptr, n);
            break;
        case M_GetTotalNumOfStreamID:
            value = object->GetSAP(nullptr);
            break;
        case M_GetCurrentStreamID:
            value = object->GetCurrentSAP(nullptr);
            break;
        case M_GetStreamLanguageInfo:
            value = object->GetSAPLan(nullptr, n);
            break;
        case M_SetStreamID:
            value = object->SetSAP(nullptr, n);
            break;
        default:
            return false;
    }
    INT32_TO_NPVARIANT(value, *result);
    return true;
}

bool ScriptablePluginObject::GetProperty(NPIdentifier name, NPVariant* result) {
    CPlAVObject* object = mediaObjectOf(m_npp);
    if (!object) return false;
    VOID_TO_NPVARIANT(*result);
    int value = 0;
    switch (find(sProperties, kProperties, name)) {
        case P_data: {
            char* url = object->GetMediaURL(nullptr);
            if (!url) return false;
            const bool made = stringResult(url, result);
            delete[] url;
            return made;
        }
        case P_playPosition:
            value = static_cast<int>(object->GetPlayPosition(nullptr));
            break;
        case P_playTime:
            value = static_cast<int>(object->GetPlayTime(nullptr));
            break;
        case P_playState:
            value = object->GetPlayState(nullptr);
            break;
        case P_error:
            value = object->GetError(nullptr);
            break;
        case P_speed:
            value = object->GetSpeed(nullptr);
            break;
        case P_fullScreen:
            value = object->isFullScreen(nullptr);
            break;
        case P_nrTracks:
            value = object->GetNrTracks(nullptr);
            break;
        case P_currentTrackIndex:
            value = object->GetCurTrackId(nullptr);
            break;
        case P_persist:
            value = object->GetPersist(nullptr);
            break;
        case P_width:
            value = object->getWidth(nullptr);
            break;
        case P_height:
            value = object->getHeight(nullptr);
            break;
        case P_datatype:
            return stringResult(object->getDataType(nullptr), result);
        case P_maxPrerollBufferSize:
            value = object->getMaxPrerollBufferSize(nullptr);
            break;
        default:
            return false;
    }
    INT32_TO_NPVARIANT(value, *result);
    return true;
}

bool ScriptablePluginObject::SetProperty(NPIdentifier name, const NPVariant* value) {
    STAGEBOX_LOG("[%s:%s:%d]\n          SetProperty");
    CPlAVObject* object = mediaObjectOf(m_npp);
    if (!object) return false;
    const int property = find(sProperties, kProperties, name);
    switch (property) {
        case P_data: {
            if (!NPVARIANT_IS_STRING(*value)) return true;
            char* url = browserCopy(NPVARIANT_TO_STRING(*value));
            if (!url) return false;
            object->SetMediaURL(nullptr, url);
            browserFree(url);
            return true;
        }
        case P_onPlayStateChange:
        case P_onFullScreenChange:
        case P_onPrerollBufferReady:
            return setHandler(object, property, value);
        case P_persist:
            object->SetPersist(nullptr, isSet(*value));
            return true;
        case P_width:
            object->setWidth(nullptr, ToInt(value));
            return true;
        case P_height:
            object->setHeight(nullptr, ToInt(value));
            return true;
        case P_maxPrerollBufferSize:
            object->setMaxPrerollBufferSize(ToInt(value));
            return true;
        default:
            return false;
    }
}
