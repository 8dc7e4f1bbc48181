#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NPHost.h"
#include "StageboxEntries.h"
#include "npfunctions.h"

namespace {

NPError setValue(NPP, NPNVariable, void*) {
    return NPERR_NO_ERROR;
}

// A browser table of that size; the functions stay null (the plug-in calls
// none of them at initialisation).
NPNetscapeFuncs browserTable(uint16_t size, uint16_t version = NP_VERSION_MINOR) {
    NPNetscapeFuncs table;
    std::memset(&table, 0, sizeof(table));
    table.size = size;
    table.version = version;
    return table;
}

NPPluginFuncs pluginTable() {
    NPPluginFuncs table;
    std::memset(&table, 0, sizeof(table));
    table.size = sizeof(table);
    table.setvalue = setValue;
    table.javaClass = &table;
    return table;
}

TEST(StageboxEntries, InitializeChecksTheBrowserTable) {
    const uint16_t least = NP_TABLE_END(NPNetscapeFuncs, pluginthreadasynccall);
    const struct {
        const char* name;
        bool browser;
        bool plugin;
        uint16_t size;
        uint16_t version;
        NPError result;
    } cases[] = {
        {"no browser table", false, true, sizeof(NPNetscapeFuncs), 24, NPERR_INVALID_FUNCTABLE_ERROR},
        {"no plug-in table", true, false, sizeof(NPNetscapeFuncs), 24, NPERR_INVALID_FUNCTABLE_ERROR},
        {"another major version", true, true, sizeof(NPNetscapeFuncs), 0x0118,
         NPERR_INCOMPATIBLE_VERSION_ERROR},
        {"too short for the async call", true, true, static_cast<uint16_t>(least - 1), 24,
         NPERR_INVALID_FUNCTABLE_ERROR},
        {"just long enough", true, true, least, 24, NPERR_NO_ERROR},
        {"a full table", true, true, sizeof(NPNetscapeFuncs), 24, NPERR_NO_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NPNetscapeFuncs browser = browserTable(c.size, c.version);
        NPPluginFuncs plugin = pluginTable();
        EXPECT_EQ(c.result, NP_Initialize(c.browser ? &browser : nullptr, c.plugin ? &plugin : nullptr));
        if (c.result != NPERR_NO_ERROR) {
            EXPECT_EQ(nullptr, plugin.newp);
            continue;
        }
        EXPECT_EQ(sizeof(NPPluginFuncs), plugin.size);
        EXPECT_EQ(24, plugin.version);
        for (const void* handler :
             {(void*)plugin.newp, (void*)plugin.destroy, (void*)plugin.setwindow, (void*)plugin.newstream,
              (void*)plugin.destroystream, (void*)plugin.asfile, (void*)plugin.writeready,
              (void*)plugin.write, (void*)plugin.print, (void*)plugin.event, (void*)plugin.urlnotify,
              (void*)plugin.getvalue})
            EXPECT_NE(nullptr, handler);
        // What the browser gave stays.
        EXPECT_EQ(setValue, plugin.setvalue);
        EXPECT_EQ(&plugin, plugin.javaClass);
    }
}

TEST(StageboxEntries, InstanceHandlersAndValues) {
    NPNetscapeFuncs browser = browserTable(sizeof(NPNetscapeFuncs));
    NPPluginFuncs plugin = pluginTable();
    ASSERT_EQ(NPERR_NO_ERROR, NP_Initialize(&browser, &plugin));

    const char* text = nullptr;
    EXPECT_EQ(NPERR_NO_ERROR, NP_GetValue(nullptr, NPPVpluginNameString, &text));
    EXPECT_STREQ("AVObject", text);
    EXPECT_EQ(NPERR_NO_ERROR, plugin.getvalue(nullptr, NPPVpluginDescriptionString, &text));
    EXPECT_STREQ("ZUN_AVObject_Plugin", text);
    NPBool xembed = false;
    EXPECT_EQ(NPERR_NO_ERROR, plugin.getvalue(nullptr, NPPVpluginNeedsXEmbed, &xembed));
    EXPECT_TRUE(xembed);
    NPObject* object = nullptr;
    EXPECT_EQ(NPERR_GENERIC_ERROR, plugin.getvalue(nullptr, NPPVpluginScriptableNPObject, &object));
    EXPECT_EQ(NPERR_GENERIC_ERROR, plugin.getvalue(nullptr, NPPVpluginWindowBool, &xembed));

    NPP_t instance = {nullptr, nullptr};
    NPWindow window = {};
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR,
              plugin.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, plugin.destroy(nullptr, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, plugin.destroy(&instance, nullptr));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, plugin.setwindow(nullptr, &window));
    EXPECT_EQ(NPERR_GENERIC_ERROR, plugin.setwindow(&instance, &window));
    EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, plugin.newstream(nullptr, nullptr, nullptr, false, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, plugin.newstream(&instance, nullptr, nullptr, false, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, plugin.destroystream(&instance, nullptr, 0));
    EXPECT_EQ(0x0FFFFFFF, plugin.writeready(&instance, nullptr));
    EXPECT_EQ(77, plugin.write(&instance, nullptr, 0, 77, nullptr));
    EXPECT_EQ(0, plugin.event(&instance, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, NP_Shutdown());
}

TEST(StageboxEntries, EachTypeIsItsOwnEntry) {
    std::vector<std::string> types;
    for (const npapihost::MimeType& entry : npapihost::parseMimeDescription(NP_GetMIMEDescription()))
        types.push_back(entry.type);
    EXPECT_EQ((std::vector<std::string>{"video/mpeg", "video/vnd.dlna.mpeg-tts", "audio/mpeg"}), types);
}

}  // namespace
