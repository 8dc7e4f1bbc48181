// The entry points the framework finds in the library, by plain names.
#include <new>

#include "WVBOAI.h"

extern "C" __attribute__((visibility("default"))) W::WPlugin* createPlugin() {
    return new (std::nothrow) W::WVBOAI;
}

extern "C" __attribute__((visibility("default"))) void destroyPlugin(W::WPlugin* plugin) {
    delete plugin;
}
