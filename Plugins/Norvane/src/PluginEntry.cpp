// The entry points the framework finds in the library, by plain names.
#include "WNorvaOAI.h"

extern "C" __attribute__((visibility("default"))) W::WPlugin* createPlugin() {
    return new W::WNorvaOAI;
}

extern "C" __attribute__((visibility("default"))) void destroyPlugin(W::WPlugin* plugin) {
    delete plugin;
}
