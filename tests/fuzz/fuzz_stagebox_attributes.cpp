// Feeds arbitrary bytes as an embedded object's attributes (name, value,
// name, value ... separated by zero bytes, at most 64 of them) to the media
// object's set-up, which reads the type, the media URL and the DLNA profile
// from them and sends the framework its commands. The framework is the
// framework layer's in-process stand-in, which answers nothing: set-up
// must end, and its verdicts must agree with the attribute readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPlAVObject.h"

using NSPlAVObject::AVOBJECT_TYPE_NONE;
using NSPlAVObject::CPlAVObject;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < 64) words.push_back(word);
    std::vector<char*> names, values;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        names.push_back(&words[i][0]);
        values.push_back(&words[i + 1][0]);
    }
    const int16_t count = static_cast<int16_t>(names.size());

    char* type = CPlAVObject::getParamAttr("type", count, names.data(), values.data());
    const bool accepted = type && CPlAVObject::CheckPluginType(type) != AVOBJECT_TYPE_NONE;
    std::free(type);
    if (char* url = CPlAVObject::getParamAttr("data", count, names.data(), values.data())) {
        if (CPlAVObject::IsAcceptedMediaURL(url) && std::strlen(url) > CPlAVObject::kMaxMediaURL) abort();
        std::free(url);
    }

    static CPlAVObject* object = new CPlAVObject();
    if ((object->Init(count, names.data(), values.data()) == 1) != accepted) abort();
    if (accepted != (object->objectId() >= 0)) abort();
    object->AVObject_Shutdown();
    return 0;
}
