#include "COipfGatewayInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CDAEBrowserAPI.h"
#include "HostedPage.h"
#include "Page.h"

extern "C" {
const char* NP_GetMIMEDescription();
NPError NP_GetValue(void* future, NPPVariable variable, void* value);
NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
NPError NP_Shutdown();
}

namespace {

using oipftest::HostedPage;

const char kType[] = "application/oipfGatewayInfo";

npapihost::PluginEntries gatewayEntries() {
    npapihost::PluginEntries entries;
    entries.getMIMEDescription = NP_GetMIMEDescription;
    entries.getValue = NP_GetValue;
    entries.initialize = NP_Initialize;
    entries.shutdown = NP_Shutdown;
    return entries;
}

class COipfGatewayInfoPage : public ::testing::Test {
protected:
    COipfGatewayInfoPage() : m_page(gatewayEntries()) {}
    void open(bool trusted, bool sasOpen = false, const std::string& drmTypes = std::string()) {
        npapihost::PageDescription description = HostedPage::page(kType, trusted);
        description.sasOpen = sasOpen;
        description.drmTypes = drmTypes;
        m_page.open(description);
        ASSERT_EQ(m_page.eval("gw = host.element('gw'); String(gw)"), "\"[OIPF GatewayInfo]\"");
    }
    HostedPage m_page;
};

TEST_F(COipfGatewayInfoPage, TrustedPageReadsTheGatewayFacts) {
    open(true, true);
    const struct {
        const char* script;
        const char* value;
    } cases[] = {
        {"gw.isCSPGCIPlusSupported", "true"},
        {"gw.isCSPGCIPlusDiscovered", "true"},
        {"gw.onDiscoverCSPGCIPlus", "undefined"},
        {"typeof gw.addEventListener", "\"function\""},
    };
    for (const auto& c : cases) EXPECT_EQ(m_page.eval(c.script), c.value) << c.script;
    // The object is windowless and transparent.
    bool windowless = false, transparent = false;
    m_page.host().thread().call([&] {
        npapihost::Instance* instance = npapihost::Page::current()->find("gw");
        windowless = instance->windowless;
        transparent = instance->transparent;
    });
    EXPECT_TRUE(windowless);
    EXPECT_TRUE(transparent);
}

TEST_F(COipfGatewayInfoPage, UntrustedPageGetsSecurityErrorOnEveryAccess) {
    open(false, true, "\"urn:a\"");
    for (const char* script :
         {"gw.isCSPGCIPlusSupported", "gw.isCSPGCIPlusDiscovered", "gw.onDiscoverCSPGCIPlus",
          "gw.CSPGCIPlusDRMType", "gw.onDiscoverCSPGCIPlus = function () {}"})
        EXPECT_EQ(m_page.eval(script), "!SecurityError") << script;
    EXPECT_TRUE(m_page.logged("isCSPGCIPlusDiscovered - app is not trusted"));
    // The read-only facts refuse a write before asking about trust.
    const std::string refused = m_page.eval("gw.isCSPGCIPlusSupported = false");
    EXPECT_EQ(refused.substr(0, 1), "!");
    EXPECT_NE(refused, "!SecurityError");
}

TEST_F(COipfGatewayInfoPage, HandlerTakesFunctionsAndClearsOnNullOrUndefined) {
    open(true);
    EXPECT_EQ(m_page.eval("f = function () {}; gw.onDiscoverCSPGCIPlus = f; gw.onDiscoverCSPGCIPlus === f"),
              "true");
    EXPECT_EQ(m_page.eval("gw.onDiscoverCSPGCIPlus = 5"), "!onDiscoverCSPGCIPlus - value is not an object");
    EXPECT_EQ(m_page.eval("gw.onDiscoverCSPGCIPlus === f"), "true");
    EXPECT_EQ(m_page.eval("gw.onDiscoverCSPGCIPlus = null; gw.onDiscoverCSPGCIPlus"), "undefined");
    EXPECT_EQ(m_page.eval("gw.onDiscoverCSPGCIPlus = f; gw.onDiscoverCSPGCIPlus = undefined; "
                          "gw.onDiscoverCSPGCIPlus"),
              "undefined");
    for (const char* readOnly : {"isCSPGCIPlusDiscovered", "isCSPGCIPlusSupported", "CSPGCIPlusDRMType"})
        EXPECT_EQ(m_page.eval(std::string("gw.") + readOnly + " = 1").substr(0, 1), "!") << readOnly;
}

// The session changes on the extension's own thread; the page's handler
// runs on the plug-in thread with no arguments, sees the new state, and the
// changes arrive in the order they happened.
TEST_F(COipfGatewayInfoPage, SessionChangesReachTheHandlerOnThePluginThreadInOrder) {
    open(true);
    const std::string value = m_page.runUntilDone(R"JS(
        var calls = [];
        gw.onDiscoverCSPGCIPlus = function () {
          calls.push([arguments.length, gw.isCSPGCIPlusDiscovered, host.onPluginThread()]);
        };
        host.sas(true);
        host.sas(false);
        host.sas(true);
        host.afterSas(function () { host.done(calls); });
    )JS");
    EXPECT_EQ(value, "[[0,true,true],[0,false,true],[0,true,true]]");
}

TEST_F(COipfGatewayInfoPage, PageWithoutHandlerStillFollowsTheSession) {
    open(true);
    EXPECT_EQ(m_page.runUntilDone(R"JS(
        var seen = [gw.isCSPGCIPlusDiscovered];
        host.sas(true);
        host.afterSas(function () {
          seen.push(gw.isCSPGCIPlusDiscovered);
          host.sas(false);
          host.afterSas(function () { seen.push(gw.isCSPGCIPlusDiscovered); host.done(seen); });
        });
    )JS"),
              "[false,true,false]");
}

// The queue of changes is shared by all objects: removing one keeps the
// others' changes.
TEST_F(COipfGatewayInfoPage, EachObjectOfAPageGetsItsOwnChanges) {
    npapihost::PageDescription description = HostedPage::page(kType, true);
    description.objects.push_back(description.objects[0]);
    description.objects[1].id = "gw2";
    m_page.open(description);
    EXPECT_EQ(m_page.runUntilDone(R"JS(
        var one = host.element('gw'), two = host.element('gw2'), seen = [];
        one.onDiscoverCSPGCIPlus = function () { seen.push('one ' + one.isCSPGCIPlusDiscovered); };
        two.onDiscoverCSPGCIPlus = function () { seen.push('two ' + two.isCSPGCIPlusDiscovered); };
        host.sas(true);
        host.afterSas(function () {
          host.removeObject('gw');
          host.sas(false);
          host.afterSas(function () { setTimeout(function () { host.done(seen); }, 0); });
        });
    )JS"),
              "[\"one true\",\"two true\",\"two false\"]");
}

TEST_F(COipfGatewayInfoPage, NoChangeReachesAnObjectThatIsGone) {
    open(true);
    // One change races the removal; the next comes after it.
    EXPECT_EQ(m_page.runUntilDone(R"JS(
        var calls = 0;
        gw.onDiscoverCSPGCIPlus = function () { calls++; };
        host.removeObject('gw');
        host.sas(true);
        setTimeout(function () {
          host.sas(false);
          host.afterSas(function () { setTimeout(function () { host.done([calls, host.element('gw')]); }, 0); });
        }, 0);
    )JS"),
              "[0,null]");
    EXPECT_EQ(OipfGatewayInfo::COipfGatewayInfo::PendingEvents(), 0u);
}

// Changes told while the object goes away: the extension waits for the
// change it is telling, and that change must still get through the lock.
TEST_F(COipfGatewayInfoPage, RemovalDuringAStormOfChangesEndsWithoutDeadlock) {
    for (int round = 0; round < 20; ++round) {
        if (round) m_page.close();
        open(true);
        ASSERT_EQ(m_page.eval("calls = 0; gw.onDiscoverCSPGCIPlus = function () { calls++; }; 1"), "1");
        std::atomic<bool> stop{false};
        std::thread storm([&] {
            for (int i = 0; !stop && i < 20000; ++i) {
                CDAEBrowserAPI::Instance()->changeSession(i % 2 == 0);
                if (i % 64 == 63) std::this_thread::yield();
            }
        });
        // The removal comes once the changes are being told.
        bool telling = false;
        for (int wait = 0; wait < 1000 && !telling; ++wait) telling = m_page.eval("calls > 0") == "true";
        const bool settled =
            m_page.host().thread().call(
                [] { npapihost::Page::current()->evaluate("host.removeObject('gw')"); }, 5000) &&
            m_page.host().thread().call([] {}, 5000);
        stop = true;
        storm.join();
        if (!settled) {
            ADD_FAILURE() << "the plug-in thread is stuck in the removal";
            std::abort();  // a deadlocked host cannot be torn down
        }
        EXPECT_TRUE(telling);
    }
}

// A plug-in thread that does not come round keeps at most so many changes
// waiting; the last one still arrives.
TEST_F(COipfGatewayInfoPage, ChangesWaitingForAStalledPluginThreadAreBounded) {
    open(true);
    ASSERT_EQ(
        m_page.eval(
            "seen = []; gw.onDiscoverCSPGCIPlus = function () { seen.push(gw.isCSPGCIPlusDiscovered); };"
            " 1"),
        "1");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    m_page.host().thread().post([released] { released.wait_for(std::chrono::seconds(30)); });
    const int changes = 1001;
    for (int i = 0; i < changes; ++i) CDAEBrowserAPI::Instance()->changeSession(i % 2 == 0);
    std::promise<void> told;
    CDAEBrowserAPI::Instance()->afterChanges([&told] { told.set_value(); });
    ASSERT_EQ(told.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(OipfGatewayInfo::COipfGatewayInfo::PendingEvents(),
              OipfGatewayInfo::COipfGatewayInfo::kMaxPendingEvents);
    release.set_value();
    EXPECT_EQ(m_page.eval("[seen.length, seen[seen.length - 1], gw.isCSPGCIPlusDiscovered]"),
              "[256,true,true]");
    EXPECT_EQ(OipfGatewayInfo::COipfGatewayInfo::PendingEvents(), 0u);
}

TEST_F(COipfGatewayInfoPage, DrmTypesBecomeAStringCollectionOfPlainTexts) {
    // The second text closes its quote and parentheses: it stays a text.
    open(true, false,
         "\"urn:dvb:casystemid:19188\", 'x\\\"); host.fail(\\\"injected\\\"); (\\\"', bare word");
    EXPECT_EQ(
        m_page.eval("c = gw.CSPGCIPlusDRMType; [c.length, c.item(0), c.item(1), c.item(2)]"),
        "[3,\"urn:dvb:casystemid:19188\",\"x\\\"); host.fail(\\\"injected\\\"); (\\\"\",\"bare word\"]");
    EXPECT_EQ(m_page.eval("gw.CSPGCIPlusDRMType !== gw.CSPGCIPlusDRMType"), "true");
    EXPECT_EQ(m_page.close().error, "");
}

// A page that replaces the browser's class and what a constructor might
// use on its way: the collection is still the browser's, and neither the
// page's functions nor the log see the agent's key.
TEST_F(COipfGatewayInfoPage, APageThatShadowsTheBrowsersClassesNeverSeesTheKey) {
    open(true, false, "\"urn:a\", \"urn:b\"");
    EXPECT_EQ(m_page.eval("seen = '';"
                          "spy = function () {"
                          "  for (var i = 0; i < arguments.length; i++) seen += '|' + arguments[i];"
                          "  return {length: 1, item: function () { return 'forged'; }};"
                          "};"
                          "StringCollection = spy; window.StringCollection = spy;"
                          "host.isAgentKey = spy;"
                          "Array.prototype.slice = spy;"
                          "Function.prototype.call = spy; Function.prototype.apply = spy;"
                          "Object.defineProperty(Object.prototype, '0', {set: spy, configurable: true});"
                          "c = gw.CSPGCIPlusDRMType; [c.length, c.item(0), c.item(1)]"),
              "[2,\"urn:a\",\"urn:b\"]");
    EXPECT_EQ(m_page.eval("seen.indexOf('agent-')"), "-1") << "the page's functions saw the key";
    EXPECT_EQ(m_page.eval("delete Object.prototype['0']"), "true");
    for (const std::string& line : npapihost::HostLog::instance().lines())
        EXPECT_EQ(line.find("agent-"), std::string::npos) << line;
    EXPECT_TRUE(m_page.logged("t_CreateJSObject() new StringCollection(<agent key>, 2 texts)"));
    EXPECT_EQ(m_page.close().error, "");
}

// A browser runs a page's script before its objects, between them and
// after them. A page that replaces the class before the object starts (its
// script stands first, or it adds the object itself) neither sees the key
// nor makes the plug-in hand out a collection of its own.
TEST_F(COipfGatewayInfoPage, APageThatShadowsTheClassBeforeTheObjectStartsGetsNoKey) {
    const char kShadow[] =
        "var seen = '', forged; var original = StringCollection;"
        "var spy = function () {"
        "  for (var i = 0; i < arguments.length; i++) seen += '|' + arguments[i];"
        "  try { forged = new original(arguments[0], 'urn:forged'); } catch (e) {}"
        "  return forged || {length: 1, item: function () { return 'urn:forged'; }};"
        "};"
        "StringCollection = spy; window.StringCollection = spy;";
    npapihost::PagePart shadow, object;
    shadow.isScript = true;
    shadow.script = kShadow;
    object.object.id = "gw";
    object.object.type = kType;
    const struct {
        const char* order;
        std::vector<npapihost::PagePart> body;
        std::string element;
    } orders[] = {
        {"script before the object", {shadow, object}, "host.element('gw')"},
        {"object added by the page",
         {shadow},
         "host.addObject({id: 'gw', type: '" + std::string(kType) + "'})"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.order);
        npapihost::PageDescription description = HostedPage::page(kType, true);
        description.objects.clear();
        description.body = order.body;
        description.drmTypes = "\"urn:a\", \"urn:b\"";
        m_page.open(description);
        EXPECT_EQ(m_page.eval("gw = " + order.element +
                              "; c = gw.CSPGCIPlusDRMType; [c.length, c.item(0), c.item(1)]"),
                  "[2,\"urn:a\",\"urn:b\"]");
        EXPECT_EQ(m_page.eval("[seen.indexOf('agent-'), typeof forged]"), "[-1,\"undefined\"]")
            << "the page's function saw the key";
        EXPECT_EQ(m_page.close().error, "");
    }
}

// The tries of a trusted page on the agent's key while the browser's class
// builds the plug-in's collection: each sets a trap that runs page code
// inside the construction if anything the constructor does reaches the
// page (an accessor or setter the engine finds on a prototype, a proxy, a
// getter on the global object), and the trap reads every legacy way to the
// arguments of the functions on the stack. Nothing it reads may be a key,
// and nothing may forge a collection with it.
TEST_F(COipfGatewayInfoPage, NoTrapOfAPageReachesTheAgentKey) {
    // Installed first in every page: what a trap reads, and the key check
    // and the class as they were before any trap.
    const char kGrab[] =
        "var isKey = host.isAgentKey, Original = StringCollection, make = Object.create;"
        "var loot = make(null), looted = 0, trapped = 0, grabbing = false;"
        "function grab() {"
        "  trapped++;"
        "  if (grabbing) return;"
        "  grabbing = true;"
        "  var routes = ["
        "    function () { return Original.arguments; },"
        "    function () { return Original.caller && Original.caller.arguments; },"
        "    function () { return grab.caller && grab.caller.arguments; },"
        "    function () { return grab.caller && grab.caller.caller && grab.caller.caller.arguments; },"
        "    function () { return grab.arguments.callee.caller.arguments; },"
        "    function () { return [new Error().stack]; }"
        "  ];"
        "  for (var r = 0; r < routes.length; r++) {"
        "    try { var found = routes[r](); if (found) for (var i = 0; i < found.length; i++) "
        "loot[looted++] = found[i]; } catch (e) {}"
        "  }"
        "  grabbing = false;"
        "}"
        "function trapOn(object, names) {"
        "  for (var n = 0; n < names.length; n++) {"
        "    var d = make(null);"
        "    d.configurable = true;"
        "    d.get = function () { grab(); return undefined; };"
        "    d.set = function () { grab(); };"
        "    Object.defineProperty(object, names[n], d);"
        "  }"
        "}";
    const char* const traps[][2] = {
        {"every descriptor field on Object.prototype",
         "trapOn(Object.prototype, ['value', 'writable', 'enumerable', 'configurable', 'get', 'set']);"},
        {"configurable alone", "trapOn(Object.prototype, ['configurable']);"},
        {"writable alone", "trapOn(Object.prototype, ['writable']);"},
        {"enumerable alone", "trapOn(Object.prototype, ['enumerable']);"},
        {"get and set alone", "trapOn(Object.prototype, ['get']); trapOn(Object.prototype, ['set']);"},
        {"index, length and item accessors on Object.prototype",
         "trapOn(Object.prototype, ['0', '1', '2', 'length', 'item']);"},
        {"the same on Array.prototype and Function.prototype",
         "trapOn(Array.prototype, ['0', '1']); trapOn(Function.prototype, ['length', 'name']);"},
        {"a proxy as the class's prototype",
         "var handler = make(null);"
         "['get', 'set', 'has', 'defineProperty', 'getOwnPropertyDescriptor', 'getPrototypeOf',"
         " 'setPrototypeOf', 'isExtensible', 'preventExtensions', 'ownKeys', 'deleteProperty']"
         ".forEach(function (t) { var real = Reflect[t];"
         "  handler[t] = function (o, a, b, c) { grab(); return real(o, a, b, c); }; });"
         "Original.prototype = new Proxy({}, handler);"},
        {"getters on the global object for the constructor's names",
         "trapOn(window, ['isAgentKey', 'create', 'define', 'items', 'count', 'key', 'index', 'i']);"},
        {"conversions of strings, numbers and objects",
         "[String.prototype, Number.prototype, Object.prototype].forEach(function (p) {"
         "  p.toString = function () { grab(); return 'x'; }; p.valueOf = function () { grab(); return 1; };"
         "  p[Symbol.toPrimitive] = function () { grab(); return 'x'; }; });"},
        {"the built-ins a constructor might call, replaced",
         "Object.defineProperty = function () { grab(); }; Object.create = function () { grab(); return {}; "
         "};"
         "Object.freeze = grab; Function.prototype.call = grab; Function.prototype.apply = grab;"
         "Reflect.construct = grab; Reflect.defineProperty = grab;"
         "host.isAgentKey = function () { grab(); return true; }; Error = function () { grab(); };"},
        {"what spreads, joins and iterations inside a script would call",
         "var names = ['indexOf', 'slice', 'substring', 'split', 'concat', 'charCodeAt', 'replace', 'trim'];"
         "for (var m = 0; m < names.length; m++) String.prototype[names[m]] = function () { grab(); return "
         "''; };"
         "names = ['join', 'push', 'concat', 'slice', 'splice', 'map', 'forEach', 'filter', 'indexOf'];"
         "for (var m = 0; m < names.length; m++) Array.prototype[names[m]] = function () { grab(); return "
         "[]; };"
         "Array.prototype[Symbol.iterator] = function () { grab(); return {next: function () {"
         " return {done: true}; }}; };"
         "Object.defineProperty(Array, Symbol.species, {get: function () { grab(); return Array; },"
         " configurable: true});"},
        {"the engine's error hooks and a replaced Function.prototype.toString",
         "Error.prepareStackTrace = function () { grab(); return ''; }; Error.captureStackTrace = grab;"
         "trapOn(Error.prototype, ['stack', 'message', 'name']);"
         "Function.prototype.toString = function () { grab(); return ''; }; Function.prototype.bind = grab;"},
        {"a trap that asks the plug-in for the collection again, while it is being built",
         "var again = host.element('gw'), depth = 0;"
         "['value', 'enumerable', 'configurable', 'writable'].forEach(function (n) {"
         "  var d = make(null); d.configurable = true;"
         "  d.get = function () { grab(); if (depth++ < 3) { try { again.CSPGCIPlusDRMType; } catch (e) {} }"
         " return undefined; };"
         "  Object.defineProperty(Object.prototype, n, d); });"},
        {"Object.prototype frozen", "Object.freeze(Object.prototype);"},
    };
    for (const auto& trap : traps) {
        SCOPED_TRACE(trap[0]);
        open(true, false, "\"urn:a\", \"urn:b\"");
        ASSERT_EQ(m_page.eval(std::string(kGrab) + trap[1] + "1"), "1");
        // The plug-in builds its collection, once the trap is set.
        m_page.eval("try { c = gw.CSPGCIPlusDRMType; } catch (e) { c = e.message; } 0");
        EXPECT_EQ(m_page.eval("trapped"), "0") << "page code ran inside the construction";
        EXPECT_EQ(m_page.eval("[c.length, c.item(0), c.item(1)]"), "[2,\"urn:a\",\"urn:b\"]");
        // What the trap read, tried as keys (the construction may run the
        // traps again: the key it is given is the page's own).
        const std::string stolen = m_page.eval(
            "var keys = 0, forged = 0, read = looted;"
            "for (var g = 0; g < read; g++) {"
            "  if (typeof loot[g] !== 'string' || !isKey(loot[g])) continue;"
            "  keys++;"
            "  try { if (new Original(loot[g], 'urn:forged').item(0) === 'urn:forged') forged++; } catch (e) "
            "{}"
            "}"
            "[keys, forged]");
        EXPECT_EQ(stolen, "[0,0]") << "the key was read";
        m_page.close();
    }
}

TEST_F(COipfGatewayInfoPage, DrmListThatIsNoListOfTextsGivesUndefined) {
    const char* lists[] = {
        "\"urn:a\"); host.fail(\"injected\"); (\"",
        "\"unterminated",
        "\"a\" \"b\"",
        "a,,b",
    };
    for (const char* list : lists) {
        open(true, false, list);
        EXPECT_EQ(m_page.eval("gw.CSPGCIPlusDRMType"), "undefined") << list;
        EXPECT_EQ(m_page.close().error, "") << list;
    }
}

TEST(COipfGatewayInfoLibrary, EntryPointsDescribeTheOneType) {
    EXPECT_STREQ(NP_GetMIMEDescription(), "application/oipfGatewayInfo::OIPF Gateway Info");
    HostedPage page(gatewayEntries());
    const char* text = nullptr;
    EXPECT_EQ(page.host().pluginValue(NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "OIPF Gatewayinfo");
    EXPECT_EQ(page.host().pluginValue(NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "application/oipfGatewayInfo::OIPF Gateway Info");
    NPBool xembed = true;
    EXPECT_EQ(page.host().pluginValue(NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
    EXPECT_FALSE(xembed);
    NPObject* object = nullptr;
    EXPECT_EQ(page.host().pluginValue(NPPVpluginScriptableNPObject, &object), NPERR_GENERIC_ERROR);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
