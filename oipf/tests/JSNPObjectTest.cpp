#include "JSNPObject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "CNPAPIPlugin.h"
#include "HostedPage.h"

namespace {

using OipfJavaScript::CNPAPIPlugin;
using OipfJavaScript::JSNPObject;
using OipfJavaScript::make_method;
using oipftest::HostedPage;

const char kProbeType[] = "application/x-probe";

// A script object that hands the framework's services to the page, one
// method each.
class CProbe : public JSNPObject {
public:
    CProbe(NPP npp, NPNetscapeFuncs* browserFuncs) : JSNPObject("[object Probe]", npp, browserFuncs) {
        t_RegisterMethod("fire", make_method(this, &CProbe::fire));
        t_RegisterMethod("callHandler", make_method(this, &CProbe::callHandler));
        t_RegisterMethod("absolute", make_method(this, &CProbe::absolute));
        t_RegisterMethod("location", make_method(this, &CProbe::location));
        t_RegisterMethod("trusted", make_method(this, &CProbe::trusted));
        t_RegisterMethod("create", make_method(this, &CProbe::create));
        t_RegisterMethod("readInt", make_method(this, &CProbe::readInt));
        t_RegisterMethod("readText", make_method(this, &CProbe::readText));
        t_RegisterMethod("toInt", make_method(this, &CProbe::toInt));
        t_RegisterMethod("toUnsigned", make_method(this, &CProbe::toUnsigned));
        t_RegisterMethod("toDouble", make_method(this, &CProbe::toDouble));
        t_RegisterMethod("narrow", make_method(this, &CProbe::narrow));
        NPVariant* label = new NPVariant;
        char* text = t_CopyText("probe label");
        STRINGZ_TO_NPVARIANT(text, *label);
        AddCustomProperty("label", label);
        t_RegisterConstant("ANSWER", 42);
    }
    static const char* PluginName() { return "Probe"; }
    static const char* PluginDescription() { return "application/x-probe::Probe"; }

private:
    bool text(const std::string& value, NPVariant* result) { return t_StringToNPVariant(value, *result); }
    std::string arg(const NPVariant* args, uint32_t count, uint32_t index) {
        std::string out;
        if (index < count) t_NPVariantToString(args[index], out, false);
        return out;
    }

    // fire(type, withEvent): the listeners of type get an event (or null).
    bool fire(const NPVariant* args, uint32_t count, NPVariant*) {
        NPObject* event = count > 1 && NPVARIANT_TO_BOOLEAN(args[1])
                              ? t_CreateEventObject(arg(args, count, 0), this)
                              : nullptr;
        t_CallEventListeners(arg(args, count, 0), event);
        if (event) m_pNPNFuncs->releaseobject(event);
        return true;
    }
    bool callHandler(const NPVariant* args, uint32_t count, NPVariant*) {
        if (count < 1 || !NPVARIANT_IS_OBJECT(args[0])) return false;
        return t_CallEventHandler(NPVARIANT_TO_OBJECT(args[0]),
                                  std::vector<NPVariant>(args + 1, args + count));
    }
    bool absolute(const NPVariant* args, uint32_t count, NPVariant* result) {
        std::string path = arg(args, count, 0);
        return t_MakeAbsolutePath(path) && text(path, result);
    }
    bool location(const NPVariant*, uint32_t, NPVariant* result) {
        std::string out;
        return t_GetDocumentLocation(out) && text(out, result);
    }
    bool trusted(const NPVariant*, uint32_t, NPVariant* result) {
        BOOLEAN_TO_NPVARIANT(t_IsCurrentPageTrusted(), *result);
        return true;
    }
    // create(className, withKey, texts...)
    bool create(const NPVariant* args, uint32_t count, NPVariant* result) {
        std::vector<std::string> texts;
        for (uint32_t i = 2; i < count; ++i) texts.push_back(arg(args, count, i));
        NPObject* object = nullptr;
        if (!t_CreateJSObject(arg(args, count, 0), texts, count > 1 && NPVARIANT_TO_BOOLEAN(args[1]), object))
            return false;
        OBJECT_TO_NPVARIANT(object, *result);
        return true;
    }
    bool readInt(const NPVariant* args, uint32_t count, NPVariant* result) {
        int value = 0;
        if (count < 2 || !NPVARIANT_IS_OBJECT(args[1]) ||
            !t_GetProperty(arg(args, count, 0).c_str(), NPVARIANT_TO_OBJECT(args[1]), value))
            return false;
        INT32_TO_NPVARIANT(value, *result);
        return true;
    }
    bool readText(const NPVariant* args, uint32_t count, NPVariant* result) {
        std::string value;
        return count >= 2 && NPVARIANT_IS_OBJECT(args[1]) &&
               t_GetProperty(arg(args, count, 0).c_str(), NPVARIANT_TO_OBJECT(args[1]), value) &&
               text(value, result);
    }
    bool toInt(const NPVariant* args, uint32_t count, NPVariant* result) {
        int value = 0;
        if (count < 1 || !t_NPVariantToInt(args[0], value)) return false;
        INT32_TO_NPVARIANT(value, *result);
        return true;
    }
    bool toUnsigned(const NPVariant* args, uint32_t count, NPVariant* result) {
        unsigned value = 0;
        if (count < 1 || !t_NPVariantToInt(args[0], value)) return false;
        DOUBLE_TO_NPVARIANT(value, *result);
        return true;
    }
    bool toDouble(const NPVariant* args, uint32_t count, NPVariant* result) {
        double value = 0;
        if (count < 1 || !t_NPVariantToDouble(args[0], value)) return false;
        DOUBLE_TO_NPVARIANT(value, *result);
        return true;
    }
    // narrow(text): the code points as hex bytes, or "false:" and what was
    // narrowed before the failure.
    bool narrow(const NPVariant* args, uint32_t count, NPVariant* result) {
        std::string out;
        const bool ok = count > 0 && t_NPVariantToString(args[0], out, true);
        std::string hex = ok ? "" : "false:";
        for (unsigned char c : out) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), "%02x", c);
            hex += byte;
        }
        return text(hex, result);
    }
};

npapihost::PluginEntries probeEntries() {
    npapihost::PluginEntries entries;
    entries.getMIMEDescription = [] { return CProbe::PluginDescription(); };
    entries.getValue = [](void*, NPPVariable variable, void* value) {
        return CNPAPIPlugin<CProbe>::GetValue(nullptr, variable, value);
    };
    entries.initialize = CNPAPIPlugin<CProbe>::Initialize;
    entries.shutdown = CNPAPIPlugin<CProbe>::Shutdown;
    return entries;
}

class JSNPObjectPage : public ::testing::Test {
protected:
    JSNPObjectPage() : m_page(probeEntries()) {}
    void open(const std::string& url = "http://apps.example:8080/tv/index.html",
              std::vector<std::string> boundary = {}) {
        npapihost::PageDescription description = HostedPage::page(kProbeType, true, url);
        description.boundary = std::move(boundary);
        m_page.open(description);
        ASSERT_EQ(m_page.eval("p = host.element('gw'); String(p)"), "\"[object Probe]\"");
    }
    void expectAll(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) EXPECT_EQ(m_page.eval(c.first), c.second) << c.first;
    }
    HostedPage m_page;
};

TEST_F(JSNPObjectPage, ListenersAreCheckedKeptOnceAndCalledInOrder) {
    open();
    expectAll({
        {"var seen = []; function a(e) { seen.push('a' + arguments.length + (e === null)); }"
         "function b(e) { seen.push('b' + arguments.length); } 1",
         "1"},
        {"p.addEventListener('x', a)", "!Error calling method addEventListener on NPObject"},
        {"p.addEventListener('x', a, 1)", "!Error calling method addEventListener on NPObject"},
        {"p.addEventListener(1, a, false)", "!Error calling method addEventListener on NPObject"},
        {"p.addEventListener('x', a, false); p.addEventListener('x', b, true); p.addEventListener('x', a, "
         "false);"
         "p.addEventListener('y', a, false); p.fire('x', false); seen",
         "[\"a1true\",\"b1\"]"},
        {"seen = []; p.fire('y', false); seen", "[\"a1true\"]"},
        {"p.removeEventListener('x', function () {}, false)",
         "!Error calling method removeEventListener on NPObject"},
        {"p.removeEventListener('x', a, false); seen = []; p.fire('x', false); seen", "[\"b1\"]"},
        {"p.removeEventListener('x', a, false)", "!Error calling method removeEventListener on NPObject"},
    });
}

// The listener table is the plug-in's own memory, outside the script
// engine's heap: it is bounded in entries and in the bytes of their types.
// A listener beyond either bound is refused (a script exception), one
// removed makes room again.
TEST_F(JSNPObjectPage, TheListenerTableIsBoundedInEntriesAndBytes) {
    // Types of the given length, distinct by their number; how many fit.
    auto fitting = [](size_t length) {
        size_t count = 0, bytes = 0;
        for (;; ++count) {
            bytes += length + std::to_string(count).size();
            if (count == JSNPObject::kMaxListeners || bytes > JSNPObject::kMaxListenerBytes) return count;
        }
    };
    const struct {
        const char* shape;
        size_t length;
    } shapes[] = {{"short types", 1}, {"types of a kilobyte", 1024}, {"types of a megabyte", 1 << 20}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        open();
        const std::string added = m_page.eval(
            "var f = function () {}, base = new Array(" + std::to_string(shape.length + 1) +
            ").join('t'), added = 0;"
            "try { for (; added < 100000; added++) p.addEventListener(base + added, f, false); } catch (e) {}"
            "added");
        EXPECT_EQ(added, std::to_string(fitting(shape.length)));
        if (added != "0") {
            EXPECT_EQ(
                m_page.eval("p.removeEventListener(base + 0, f, false); p.addEventListener(base + 'x', f, "
                            "false); 1"),
                "1")
                << "a removed listener makes room";
        }
        m_page.close();
    }
}

TEST_F(JSNPObjectPage, ListenerTypesAreNarrowedToCodePoints) {
    open();
    expectAll({
        {"var got = []; p.addEventListener('caf\\u00e9', function () { got.push('cafe'); }, false);"
         "p.addEventListener('ab\\u0100c', function () { got.push('ab'); }, false); 1",
         "1"},
        {"p.narrow('caf\\u00e9')", "\"636166e9\""},
        {"p.narrow('ab\\u0100c')", "\"false:6162\""},
        // The narrowed type is what the listener is kept under.
        {"p.fire('caf\\u00e9', false); p.fire('ab', false); p.fire('ab\\u0100c', false); got", "[\"ab\"]"},
    });
}

TEST_F(JSNPObjectPage, EventObjectDescribesTheEventAndOutlivesItsTarget) {
    open();
    expectAll({
        {"var kept; p.addEventListener('ping', function (e) { kept = e; }, false); p.fire('ping', true);"
         "[e = kept, String(e), e.type, e.target === p, e.currentTarget === p, e.eventPhase, e.bubbles,"
         " e.cancelable, e.namespaceURI][1]",
         "\"[object Event]\""},
        {"[kept.type, kept.eventPhase, kept.bubbles, kept.cancelable, kept.namespaceURI, kept.target === p]",
         "[\"ping\",2,false,false,null,true]"},
        {"kept.eventPhase = 3", "!Error setting property eventPhase on NPObject"},
    });
    // The page keeps the event after the probe is gone: the removal
    // invalidated the probe's objects, and reading them finds nothing.
    EXPECT_EQ(
        m_page.runUntilDone("host.removeObject('gw'); p = null;"
                            "setTimeout(function () { host.done([String(kept.target), kept.type]); }, 0);"),
        "[\"undefined\",null]");
}

TEST_F(JSNPObjectPage, HandlerCallCopiesItsArguments) {
    open();
    EXPECT_EQ(
        m_page.eval("var args; p.callHandler(function () { args = Array.prototype.slice.call(arguments); },"
                    " 'text', 7, p, null); [args[0], args[1], args[2] === p, args[3]]"),
        "[\"text\",7,true,null]");
}

TEST_F(JSNPObjectPage, PathsAreMadeAbsoluteAgainstThePageLocation) {
    open("http://apps.example/tv/index.html");
    expectAll({
        {"p.location()", "\"http://apps.example/tv\""},
        {"p.absolute('img/a.png')", "\"http://apps.example/tv/img/a.png\""},
        {"p.absolute('/img/a.png')", "\"http://apps.example/tv/img/a.png\""},
        {"p.absolute('dvb://1.2.3')", "\"dvb://1.2.3\""},
        {"p.absolute('https://cdn.example/x')", "\"https://cdn.example/x\""},
        {"p.absolute('HTTP://cdn.example/x')", "\"HTTP://cdn.example/x\""},
    });
}

// Trust follows the browser's record of the document's origin; the page
// cannot talk its way into the boundary by rewriting its location.
TEST_F(JSNPObjectPage, TrustComesFromTheDocumentOriginNotFromPageScript) {
    open("http://apps.example:8080/tv/index.html", {"http://apps.example:8080"});
    EXPECT_EQ(m_page.eval("p.trusted()"), "true");
    m_page.close();
    open("http://evil.example/x/index.html", {"http://apps.example:8080"});
    EXPECT_EQ(
        m_page.eval("document.location = {href: 'http://apps.example:8080/tv/index.html'}; p.trusted()"),
        "false");
    EXPECT_EQ(m_page.eval("p.absolute('a')"), "\"http://apps.example:8080/tv/a\"");
}

TEST_F(JSNPObjectPage, ScriptObjectsAreBuiltFromStringValuesOnly) {
    open();
    expectAll({
        {"function Pair() { this.args = Array.prototype.slice.call(arguments); } 1", "1"},
        {"p.create('Pair', false, 'a, b').args", "[\"a, b\"]"},
        {"p.create('Pair', false, '\"); host.fail(\"injected\"); (\"').args",
         "[\"\\\"); host.fail(\\\"injected\\\"); (\\\"\"]"},
        {"p.create('Pair', false, 'line\\u2028break\\n', '\\\\').args",
         "[\"line\xE2\x80\xA8"
         "break\\n\",\"\\\\\"]"},
        {"c = p.create('StringCollection', true, 'urn:a', 'urn:b'); [c.length, c.item(0), c.item(1)]",
         "[2,\"urn:a\",\"urn:b\"]"},
        // The key goes only to the browser's own classes.
        {"p.create('Pair', true)", "!Error calling method create on NPObject"},
        {"StringCollection = Pair; p.create('StringCollection', true, 'x').args", "undefined"},
        {"p.create('Pair(); host.fail(1); new Pair', false)", "!Error calling method create on NPObject"},
        {"p.create('NoSuchClass', false)", "!Error calling method create on NPObject"},
    });
    EXPECT_EQ(m_page.close().error, "");
}

TEST_F(JSNPObjectPage, PropertiesAndValuesConvert) {
    open();
    expectAll({
        {"[p.label, p.label, p.ANSWER]", "[\"probe label\",\"probe label\",42]"},
        {"p.ANSWER = 1", "!Error setting property ANSWER on NPObject"},
        {"p.readInt('n', {n: 12.7})", "12"},
        {"p.readText('s', {s: 'seven'})", "\"seven\""},
        {"p.readInt('s', {s: 'seven'})", "!Error calling method readInt on NPObject"},
        {"[p.toInt(3.9), p.toInt(-3.9), p.toInt(1e20), p.toInt(-1e20), p.toInt(NaN), p.toInt(-7)]",
         "[3,-3,2147483647,-2147483648,0,-7]"},
        {"[p.toUnsigned(-2.5), p.toUnsigned(-3), p.toUnsigned(4e9), p.toUnsigned(1e20), p.toUnsigned(5)]",
         "[0,0,4000000000,4294967295,5]"},
        {"[p.toDouble(7), p.toDouble(2.5)]", "[7,2.5]"},
        {"p.toInt('5')", "!Error calling method toInt on NPObject"},
        {"p.toDouble(true)", "!Error calling method toDouble on NPObject"},
        {"p.narrow('\\u00ff\\u0080A')", "\"ff8041\""},
        {"typeof p.nothing", "\"undefined\""},
    });
}

// The tables are checked against this machine's structures.
TEST(JSNPObjectPluginTables, InitializeChecksTheTablesItIsGiven) {
    NPNetscapeFuncs browser;
    NPPluginFuncs plugin;
    const struct {
        const char* name;
        size_t browserSize;
        size_t pluginSize;
        uint16_t version;
        bool nullTables;
        NPError expected;
    } cases[] = {
        {"full tables", sizeof(browser), sizeof(plugin), 27, false, NPERR_NO_ERROR},
        {"null tables", sizeof(browser), sizeof(plugin), 27, true, NPERR_INVALID_FUNCTABLE_ERROR},
        {"browser table without the async call", offsetof(NPNetscapeFuncs, pluginthreadasynccall),
         sizeof(plugin), 27, false, NPERR_INVALID_FUNCTABLE_ERROR},
        {"browser table one entry short", offsetof(NPNetscapeFuncs, convertpoint), sizeof(plugin), 27, false,
         NPERR_INVALID_FUNCTABLE_ERROR},
        {"plug-in table without site data", sizeof(browser), offsetof(NPPluginFuncs, getsiteswithdata), 27,
         false, NPERR_INVALID_FUNCTABLE_ERROR},
        {"browser of another major version", sizeof(browser), sizeof(plugin), 0x0100 | 27, false,
         NPERR_INCOMPATIBLE_VERSION_ERROR},
    };
    for (const auto& c : cases) {
        std::memset(&browser, 0, sizeof(browser));
        std::memset(&plugin, 0, sizeof(plugin));
        browser.size = static_cast<uint16_t>(c.browserSize);
        browser.version = c.version;
        plugin.size = static_cast<uint16_t>(c.pluginSize);
        const NPError result = c.nullTables ? CNPAPIPlugin<CProbe>::Initialize(nullptr, &plugin)
                                            : CNPAPIPlugin<CProbe>::Initialize(&browser, &plugin);
        EXPECT_EQ(result, c.expected) << c.name;
        if (c.expected != NPERR_NO_ERROR) continue;
        EXPECT_EQ(plugin.size, NP_TABLE_END(NPPluginFuncs, getsiteswithdata));
        EXPECT_EQ(plugin.version, 24);
        EXPECT_NE(plugin.newp, nullptr);
        EXPECT_NE(plugin.getvalue, nullptr);
        EXPECT_EQ(plugin.asfile, nullptr);
    }
}

TEST(JSNPObjectPluginTables, InstanceHandlersRefuseMissingInstances) {
    HostedPage page(probeEntries());
    page.host().thread().call([] {
        EXPECT_EQ(
            CNPAPIPlugin<CProbe>::CreateInstance(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
            NPERR_INVALID_INSTANCE_ERROR);
        NPP_t empty = {nullptr, nullptr};
        EXPECT_EQ(CNPAPIPlugin<CProbe>::DestroyInstance(&empty, nullptr), NPERR_NO_DATA);
        EXPECT_EQ(CNPAPIPlugin<CProbe>::NewStream(&empty, nullptr, nullptr, false, nullptr),
                  NPERR_INVALID_INSTANCE_ERROR);
        NPObject* object = nullptr;
        EXPECT_EQ(CNPAPIPlugin<CProbe>::GetValue(&empty, NPPVpluginScriptableNPObject, &object),
                  NPERR_GENERIC_ERROR);
    });
}

}  // namespace
