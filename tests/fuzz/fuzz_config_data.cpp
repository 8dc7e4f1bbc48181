// Feeds arbitrary bytes to the configuration file reader and checks that
// the tree holds nothing but null, text and maps, whatever the document.
// The data path is a fresh folder with two files to include, one of which
// includes itself.
#include "ConfigData.h"
#include "Configuration.h"
#include "Variant.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

using quorvex::base::ConfigData;
using quorvex::base::Configuration;
using quorvex::base::DataBuffer;
using quorvex::base::Variant;

namespace {

void check(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Null:
        case Variant::Type::String:
            return;
        case Variant::Type::StringMap:
            for (const auto& entry : value.map()) check(entry.second);
            return;
        default:
            __builtin_trap();
    }
}

bool prepareDataPath() {
    char folder[] = "/tmp/zvfuzz.XXXXXX";
    if (!mkdtemp(folder)) return false;
    Configuration::dataPath = folder;
    std::ofstream(std::string(folder) + "/a.xml") << "<config_root><a>1</a><b><c>2</c></b></config_root>";
    std::ofstream(std::string(folder) + "/self.xml")
        << "<config_root><s>1</s><include>self.xml</include></config_root>";
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = prepareDataPath();
    if (!prepared) __builtin_trap();
    ConfigData config;
    config.parse(DataBuffer(data, static_cast<int>(size)), "fuzz.xml");
    check(config.variant());
    return 0;
}
