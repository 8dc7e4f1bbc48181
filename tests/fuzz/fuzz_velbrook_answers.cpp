// Feeds arbitrary bytes, as the sharing service's answer, to every answer
// reader of the sharing plug-in: provisioning, authentication,
// registration, upload address, and the group, content and comment
// containers. Each must end (within the plug-in's reading bound) with a
// status, and what it filled must be consistent with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CCDebug.h"
#include "HttpDelegator.h"
#include "VBServiceCMD.h"
#include "WVBOAI.h"

namespace {

bool known(int status) {
    return status == 0 || status == 600 || status == -16 || status == -208 || status == -500;
}

template <class T>
void container(W::WVBOAI& plugin, const std::string& text) {
    W::WContainer<T> items;
    unsigned count = 0;
    const int status = plugin.parseString(text, items, count, 0);
    if (!known(status)) abort();
    if (status == -500 && (!items.getData().empty() || count != 0)) abort();
    if (count > items.getData().size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static W::WVBOAI* plugin = [] {
        CCDebug::DebugIO.store(nullptr);
        return new W::WVBOAI;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!known(plugin->parseString(text))) abort();
    W::WContent upload;
    if (!known(plugin->parseString(text, upload))) abort();
    W::AuthVBCMD auth(plugin->getContentProvider());
    auth.plugin = plugin;
    if (!known(plugin->parseAuthStatus(text, &auth))) abort();
    W::RegisterVBCMD registration(plugin->getContentProvider());
    registration.plugin = plugin;
    if (!known(plugin->parseRegisterStatus(text, &registration))) abort();
    container<W::WGroup>(*plugin, text);
    container<W::WContent>(*plugin, text);
    container<W::WComment>(*plugin, text);
    return 0;
}
