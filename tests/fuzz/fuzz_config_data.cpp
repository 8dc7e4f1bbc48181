// Feeds arbitrary bytes to the configuration file reader and checks that
// the tree holds nothing but null, text and maps, whatever the document.
// Two compiled-in files can be included, one of which includes itself; the
// data path names no folder, so the target leaves nothing on disk.
#include "ConfigData.h"
#include "Configuration.h"
#include "Resources.h"
#include "Variant.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using quorvex::base::ConfigData;
using quorvex::base::Configuration;
using quorvex::base::DataBuffer;
using quorvex::base::Variant;

namespace {

// Walks the tree with a stack of its own: the check must not be what runs
// out of stack on a deep tree.
void check(const Variant& root) {
    std::vector<const Variant*> pending{&root};
    while (!pending.empty()) {
        const Variant& value = *pending.back();
        pending.pop_back();
        switch (value.type()) {
            case Variant::Type::Null:
            case Variant::Type::String:
                break;
            case Variant::Type::StringMap:
                for (const auto& entry : value.map()) pending.push_back(&entry.second);
                break;
            default:
                __builtin_trap();
        }
    }
}

const char kIncluded[] = "<config_root><a>1</a><b><c>2</c></b></config_root>";
const char kSelf[] = "<config_root><s>1</s><include>self.xml</include></config_root>";

bool prepare() {
    Configuration::dataPath = "/nonexistent/zvfuzz";
    namespace resources = quorvex::base::resources;
    const auto bytes = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
    resources::add("a.xml", "fuzz", bytes(kIncluded), bytes(kIncluded) + sizeof kIncluded - 1);
    resources::add("self.xml", "fuzz", bytes(kSelf), bytes(kSelf) + sizeof kSelf - 1);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = prepare();
    (void)prepared;
    ConfigData config;
    config.parse(DataBuffer(data, static_cast<int>(size)), "fuzz.xml");
    check(config.variant());
    return 0;
}
