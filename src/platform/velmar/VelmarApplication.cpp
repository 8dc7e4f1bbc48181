#include "VelmarApplication.h"

#include <algorithm>
#include <sstream>

#include "Animation.h"
#include "AppConfiguration.h"
#include "AseUrl.h"
#include "BridgeScripts.h"
#include "CookieManager.h"
#include "DebugFlags.h"
#include "DiskCache.h"
#include "FontManager.h"
#include "FrameworkOutput.h"
#include "FreetypeCache.h"
#include "Image.h"
#include "InputManager.h"
#include "InspectionPaths.h"
#include "Instrumentation.h"
#include "KeyEvent.h"
#include "Log.h"
#include "NetworkManager.h"
#include "PointerEvent.h"
#include "PointerInput.h"
#include "PosixEventLoop.h"
#include "ResourceCache.h"
#include "Screen.h"
#include "ScriptEngine.h"
#include "SurfaceCache.h"
#include "SurfaceDecoder.h"
#include "SurfaceEffect.h"
#include "SystemServices.h"
#include "TextLayout.h"
#include "Thread.h"
#include "TraceArea.h"
#include "VelmarBridge.h"
#include "VelmarConsole.h"
#include "VelmarConsoleSink.h"
#include "VelmarEntry.h"
#include "VelmarFreetype.h"
#include "VelmarPlatformIntegration.h"
#include "Widget.h"
#include "ZEQ.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

using zoklog::Instrumentation;

// What the script host would receive, reported on the framework's output
// until the host exists.
void report(const char* what, base::Variant line) {
    line["ui"] = what;
    qox::FrameworkOutput::write(line);
}

base::Variant parseStored(const std::string& stored) {
    std::istringstream in(stored);
    base::Variant value = base::Variant::fromJSON(in);
    return value.type() == base::Variant::Type::StringMap ? value : base::Variant();
}

// The member as an integer when it is one or converts to one.
int64_t integerMember(const base::Variant& stored, const char* key, int64_t fallback) {
    const base::Variant converted = stored[key].convert(base::Variant::Type::Integer);
    return converted.isNull() ? fallback : converted.integer();
}

// Script text the framework hands over, run on the UI thread.
class ScriptEvaluateEvent : public VelmarEvent {
public:
    ScriptEvaluateEvent(std::weak_ptr<ScriptEngine> engine, std::string script)
        : m_engine(std::move(engine)), m_script(std::move(script)) {}
    void run() override {
        if (std::shared_ptr<ScriptEngine> engine = m_engine.lock())
            engine->evaluate(m_script, "VelmarApplication::evaluate");
    }
    std::string describe() const override { return "ScriptEvaluateEvent"; }

private:
    std::weak_ptr<ScriptEngine> m_engine;
    std::string m_script;
};

std::string errorPageUrl() {
    return "http://" + AppConfiguration::localControlHost + "/js/error.js";
}

}  // namespace

VelmarApplication::SurfaceCapacities VelmarApplication::surfaceCapacities(const std::string& stored,
                                                                          const VelmarOptions& options) {
    const base::Variant json = parseStored(stored);
    const int64_t optionSurface = options.surfaceCacheCapacity;
    const int64_t optionText = options.textCacheCapacity;
    int64_t surface = integerMember(json, "capacity", optionSurface);
    int64_t text = integerMember(json, "textCapacity", optionText);
    if (surface + text > optionSurface + optionText || surface < 0 || text < 0) {
        base::Log::error(TRACE_STARTUP, "Error initializing stored surface cache capacity: %s [%lld/%lld]",
                         stored.c_str(), static_cast<long long>(surface), static_cast<long long>(text));
        surface = optionSurface;
        text = optionText;
    }
    int64_t playbackSurface = integerMember(json, "playbackCapacity", options.surfaceCachePlaybackCapacity);
    int64_t playbackText = integerMember(json, "textPlaybackCapacity", options.textCachePlaybackCapacity);
    if (playbackSurface == -1) playbackSurface = surface;
    if (playbackText == -1) playbackText = text;
    const int64_t limitSurface =
        options.surfaceCachePlaybackCapacity == -1 ? surface : options.surfaceCachePlaybackCapacity;
    const int64_t limitText =
        options.textCachePlaybackCapacity == -1 ? text : options.textCachePlaybackCapacity;
    if (playbackSurface + playbackText > limitSurface + limitText || playbackSurface < 0 ||
        playbackText < 0) {
        base::Log::error(TRACE_STARTUP, "Error initializing stored surface cache capacity: %s [%lld/%lld]",
                         stored.c_str(), static_cast<long long>(playbackSurface),
                         static_cast<long long>(playbackText));
        playbackSurface = limitSurface;
        playbackText = limitText;
    }
    return {static_cast<int32_t>(surface), static_cast<int32_t>(text), static_cast<int32_t>(playbackSurface),
            static_cast<int32_t>(playbackText)};
}

VelmarApplication::DiskCacheSettings VelmarApplication::diskCacheSettings(const std::string& stored,
                                                                          const VelmarOptions& options) {
    DiskCacheSettings settings{};
    if (options.diskCacheCapacity == 0) {
        settings.off = true;
        return settings;
    }
    const base::Variant json = parseStored(stored);
    int64_t capacity = integerMember(json, "capacity", options.diskCacheCapacity);
    int64_t maxWrites = integerMember(json, "maxWrites", options.diskCacheMaxWrites);
    int64_t maxPending = integerMember(json, "maxPending", options.diskCacheMaxPending);
    const int64_t catalogTimer = integerMember(json, "catalogTimer", 30);
    if (capacity == 0) {
        settings.shutdown = true;
        return settings;
    }
    capacity = std::min<int64_t>(capacity, options.diskCacheCapacity);
    if (maxPending == -1) maxPending = capacity / 2;
    if (options.diskCacheMaxPending != -1)
        maxPending = std::min<int64_t>(maxPending, options.diskCacheMaxPending);
    if (options.diskCacheMaxWrites != -1)
        maxWrites = std::min<int64_t>(maxWrites, options.diskCacheMaxWrites);
    settings.capacity = static_cast<int32_t>(capacity);
    settings.maxPending = static_cast<int32_t>(maxPending);
    settings.maxWrites = static_cast<int32_t>(maxWrites);
    settings.catalogTimer = static_cast<int32_t>(catalogTimer);
    return settings;
}

std::string VelmarApplication::normalizeUrl(const std::string& text) {
    if (text.empty()) return std::string();
    const net::AseUrl url(text);
    if (!url.isValid()) return net::AseUrl::removeDotSegments(text);
    std::string result;
    const std::string scheme = url.getScheme();
    if (!scheme.empty()) result += scheme + ":";
    if (url.getHierPart().compare(0, 2, "//") == 0) {
        // The parser leaves a '#' inside the authority when no path follows;
        // the fragment starts there all the same.
        std::string authority = url.getAuthority();
        authority.resize(std::min(authority.size(), authority.find('#')));
        result += "//" + authority;
    }
    result += net::AseUrl::removeDotSegments(url.getPath());
    if (url.hasQuery()) result += "?" + url.getQuery();
    if (url.hasFragment()) result += "#" + url.getFragment();
    return result;
}

std::string VelmarApplication::resolveUrl(const std::string& text, const std::string& current) {
    net::AseUrl url(text);
    if (url.isValid() && !url.getScheme().empty()) return text;
    const net::AseUrl base(current);
    if (!url.resolve(base)) return text;
    return url.str();
}

std::string VelmarApplication::scriptStringLiteral(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '/':
                // "</script" must not end the element that holds the script.
                out += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else if (c == 0xe2 && i + 2 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
                    // U+2028 and U+2029 end a line inside a script literal.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

VelmarApplication::VelmarApplication(int, char**)
    : m_appThread(base::Thread::CurrentThreadId()),
      m_console(std::make_shared<VelmarConsole>()),
      m_inputManager(nullptr),
      m_eventLoop(std::make_shared<PosixEventLoop>()) {
    DebugFlags::init();
    m_screen = std::make_shared<Screen>(AppConfiguration::screenWidth, AppConfiguration::screenHeight,
                                        Rect{0, 0, AppConfiguration::uiWidth, AppConfiguration::uiHeight});
    m_inputManager = std::make_shared<InputManager>(VelmarConfiguration::values.keyRepeatStyle);
    m_eventLoop->setInputManager(m_inputManager);
    FontManager::load(VelmarConfiguration::values.textFontPath);
    std::weak_ptr<PosixEventLoop> loop = m_eventLoop;
    Animation::setHost(m_screen, [loop](std::shared_ptr<VelmarEvent> event) {
        if (std::shared_ptr<PosixEventLoop> target = loop.lock()) target->postEvent(event);
    });
    Animation::setFPS(VelmarConfiguration::values.fpsTarget);
    wireWidgets();
    SurfaceDecoder::createDecoders(VelmarConfiguration::values.platformSurfaceDecoders);
    // The first frame opens the window.
    m_screen->update(m_screen->getRect());
    Animation::startThread();
    // The engine's one network manager (its service thread starts with it)
    // and the memory resource cache in front of it, sized by
    // "resource-cache-capacity". The disk cache needs the secure store and
    // follows at library start-up; cookies and the trust store come with
    // the system services.
    m_networkManager = std::make_shared<NetworkManager>();
    NetworkManager::setInstance(m_networkManager);
    ResourceCache::instance();
    m_scriptEngine = std::make_shared<ScriptEngine>();
    s_instance.store(this);
}

void VelmarApplication::wireWidgets() {
    std::weak_ptr<Screen> screen = m_screen;
    Widget::setScreenRect(m_screen->getRect());
    Widget::setCacheAnimations(VelmarConfiguration::values.cacheAnimations);
    Widget::setAnimationStop(&Animation::stop);
    Widget::setScreenUpdate([screen](const Rect& area, const std::shared_ptr<Widget>& widget) {
        if (std::shared_ptr<Screen> target = screen.lock()) target->update(area, widget);
    });
    DebugFlags::setTreePurge([screen](unsigned kinds) {
        std::shared_ptr<Screen> target = screen.lock();
        if (!target) return;
        if (std::shared_ptr<Widget> root = target->root()) root->purgeAll(int(kinds));
        target->update(target->getRect());
    });
}

VelmarApplication::~VelmarApplication() {
    if (m_pointerInput) m_pointerInput->stop();
    beginDestruction();
    // The script goes first: its back channel closes while the hub and the
    // resources still exist.
    m_scriptEngine->stop();
    if (std::shared_ptr<VelmarBridge> bridge = velmarBridge()) bridge->detachDebugger();
    // The page's timers and requests end with it; the object leaves the
    // tree before the screen it describes goes.
    std::shared_ptr<VelmarBridge> bridge;
    {
        std::lock_guard<std::mutex> lock(m_bridgeMutex);
        bridge = std::move(m_velmarBridge);
    }
    if (bridge) {
        bridge->reset();
        bridge->setParent(std::shared_ptr<zeq::ZvObject>());
        bridge.reset();
    }
    Animation::shutdown();
    shutdownResources();
    // Widgets outliving the application reach no screen.
    Widget::setScreenUpdate(nullptr);
    Widget::setAnimationStop(nullptr);
    DebugFlags::setTreePurge(nullptr);
    SurfaceEffectBlit::setSurfaceSource(nullptr);
    SurfaceCache::setImageCache(nullptr);
    SurfaceDecoder::cleanup();
    m_screen->releaseWidgets();
    // The cached images' and texts' textures go while the GL context that
    // holds them still exists; the screen takes the context with it.
    for (const std::shared_ptr<SurfaceCache>& cache : {m_surfaceCache, m_textSurfaceCache})
        if (cache) cache->clear();
    m_screen.reset();
    // Text goes with the screen: the layouts' iterators, then FreeType.
    TextLayout::cleanup();
    ftcache::shutdown();
    m_eventLoop->quit();
    {
        std::lock_guard<std::mutex> lock(m_platformMutex);
        m_platformIntegration.reset();
    }
    // Last: a line still on its way finds no application and is dropped.
    m_console->stop();
}

void VelmarApplication::shutdownResources() {
    // While the UI loop still exists: no new image fetch starts, the
    // network manager aborts its transfers and stops its service thread
    // (nothing completes into the memory cache or writes to the disk cache
    // after that: a fetch that completes on that thread uses the memory
    // cache, which must outlive it), the memory cache lets its responses
    // go, then the disk cache stops its thread and writes its catalog.
    Image::stopLoading();
    if (m_networkManager) {
        m_networkManager->shutdown();
        NetworkManager::setInstance(nullptr);
        m_networkManager.reset();
    }
    ResourceCache::destroy();
    if (m_diskCacheObject) {
        m_diskCacheObject->shutdown();
        m_diskCacheObject.reset();
    }
}

void VelmarApplication::retiring() {
    HTTPApplication::retiring();
    s_instance.store(nullptr);
    {
        // A timer started from now on finds no integration to run it, and
        // none is made again after the destructor deletes it.
        std::lock_guard<std::mutex> lock(m_platformMutex);
        m_retired = true;
    }
}

VelmarApplication* VelmarApplication::instance() {
    return s_instance.load();
}

int VelmarApplication::exec() {
    if (!init()) return 1;
    return startUi();
}

void VelmarApplication::registerObjects() {
    HTTPApplication::registerObjects();
    if (zeq::ZEQ* hub = zeq()) {
        auto bridge = std::make_shared<VelmarBridge>();
        bridge->init();
        {
            std::lock_guard<std::mutex> lock(m_bridgeMutex);
            m_velmarBridge = bridge;
        }
        hub->addObject("zoka", bridge);
    }
    // The bridge scripts and the error page, served by the local backend;
    // the data path their names are relative to is settled from here on.
    BridgeScripts::registerResources();
    m_diskCache = diskCacheSettings(secureStoreGet("Velmar/DiskCache"), VelmarConfiguration::values);
    if (!m_diskCache.off && !m_diskCache.shutdown && !m_diskCacheObject) {
        // Its key lives in the secure store, which exists from here on.
        m_diskCacheObject = std::make_shared<DiskCache>();
        m_diskCacheObject->configureAndInit(m_diskCache.capacity, m_diskCache.maxPending,
                                            m_diskCache.maxWrites, m_diskCache.catalogTimer);
    }
    m_capacities = surfaceCapacities(secureStoreGet("Velmar/SurfaceCache"), VelmarConfiguration::values);
    m_textSurfaceCache = std::make_shared<SurfaceCache>(m_capacities.text, SurfaceCache::Text);
    m_surfaceCache = std::make_shared<SurfaceCache>(m_capacities.surface, SurfaceCache::Images);
    // Decoded images and effect copies come from the image cache.
    SurfaceCache::setImageCache(m_surfaceCache);
    std::weak_ptr<SurfaceCache> images = m_surfaceCache;
    SurfaceEffectBlit::setSurfaceSource([images](int32_t width, int32_t height, uint32_t flags) {
        std::shared_ptr<SurfaceCache> cache = images.lock();
        return cache ? cache->createSurface(width, height, flags) : nullptr;
    });
}

std::shared_ptr<base::Log::ConsoleSink> VelmarApplication::createConsoleSink() {
    return std::make_shared<VelmarConsoleSink>(m_console);
}

int VelmarApplication::startUi() {
    HTTPApplication::startUi();
    if (velmarQuitRequested()) {
        report("quitBeforeLoop", base::Variant());
        quit();
        return 1;
    }
    // The pointer reader's connection also notices a lost X server while
    // the UI is idle: it runs before the UI counts as complete.
    std::weak_ptr<PosixEventLoop> loop = m_eventLoop;
    m_pointerInput =
        std::make_unique<PointerInput>(PointerInput::screenDisplay(), &PointerInput::screenWindow,
                                       [loop](std::shared_ptr<InputEvent> event) {
                                           if (std::shared_ptr<PosixEventLoop> target = loop.lock())
                                               target->postEvent(event);
                                       });
    m_pointerInput->start();
    setComplete();
    report("complete", base::Variant());
    m_console->Start();
    m_screen->setSplashShown(true);
    return m_eventLoop->run();
}

PlatformIntegration* VelmarApplication::platformIntegration() {
    std::lock_guard<std::mutex> lock(m_platformMutex);
    if (m_retired) return nullptr;
    if (!m_platformIntegration) m_platformIntegration = std::make_unique<VelmarPlatformIntegration>(*this);
    return m_platformIntegration.get();
}

void VelmarApplication::systemServicesReady() {
    HTTPApplication::systemServicesReady();
    addLibraries(VelmarFreetype::getLibraryInfo());
    checkLibraryVersions();
    std::shared_ptr<SystemServices> services = systemServices();
    if (!services || !m_networkManager) return;
    // The jar of the last run; its writes go back through the same property.
    m_networkManager->cookieManager()->restore(services->property(SystemServices::Cookies));
    const std::string pem = services->property(SystemServices::TrustStore);
    if (!pem.empty()) setTrustStore(pem);
}

void VelmarApplication::setTrustStore(const std::string& pem) {
    if (m_networkManager) m_networkManager->setTrustStore(base::DataBuffer(pem));
}

void VelmarApplication::setLocation(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_locationMutex);
    if (m_pendingLocation && m_pendingLocation->replace(url)) {
        uint64_t replaced = 0;
        if (m_replacedLocations.add(replaced))
            base::Log::warn(TRACE_UI_ENGINE, "Location changes replaced by a later one before they ran: %llu",
                            static_cast<unsigned long long>(replaced));
        return;
    }
    m_pendingLocation = std::make_shared<VelmarSetLocationEvent>(url);
    postEvent(m_pendingLocation);
}

void VelmarApplication::aboutToQuit() {
    // A change still waiting for its delayed write is written while the
    // system services are there to store it.
    if (m_networkManager && m_networkManager->cookieManager()->writePending())
        m_networkManager->cookieManager()->writeCookies();
    m_eventLoop->quit();
}

void VelmarApplication::evaluate(const std::string& script) {
    base::Variant line;
    line["script"] = script;
    report("evaluate", line);
    sendEvent(std::make_shared<ScriptEvaluateEvent>(m_scriptEngine, script));
}

void VelmarApplication::playbackStarted(uint64_t) {
    switchCacheCapacities(true);
}

void VelmarApplication::playbackStopped(uint64_t) {
    switchCacheCapacities(false);
}

void VelmarApplication::switchCacheCapacities(bool playback) {
    const SurfaceCapacities& capacities = m_capacities;
    if (capacities.playbackSurface == capacities.surface && capacities.playbackText == capacities.text)
        return;
    // The tree holds still while its surfaces change hands.
    base::ScopedMutex widgets(Widget::mutex());
    std::shared_ptr<Screen> screen;
    std::shared_ptr<SurfaceCache> images;
    std::shared_ptr<SurfaceCache> text;
    {
        // A dying application's caches are left alone.
        std::lock_guard<std::mutex> lock(m_platformMutex);
        if (m_retired) return;
        screen = m_screen;
        images = m_surfaceCache;
        text = m_textSurfaceCache;
    }
    if (text) text->setCapacity(playback ? capacities.playbackText : capacities.text);
    if (images) images->setCapacity(playback ? capacities.playbackSurface : capacities.surface);
    if (m_scriptEngine) purgeSurfaces(screen, images, text);
}

void VelmarApplication::purgeSurfaces(const std::shared_ptr<Screen>& screen,
                                      const std::shared_ptr<SurfaceCache>& images,
                                      const std::shared_ptr<SurfaceCache>& text) {
    if (const std::shared_ptr<Widget> root = screen ? screen->root() : nullptr)
        root->purgeInvisible(Widget::PurgeText | Widget::PurgeCaches, 0, 0);
    if (images) images->purge(-1);
    if (text) text->purge(-1);
}

std::string VelmarApplication::resolveLocalPath(const std::string& path,
                                                const std::map<std::string, base::Variant>& variables) {
    if (path == "/js/start.js") return AppConfiguration::uiUrl(true);
    return HTTPApplication::resolveLocalPath(path, variables);
}

base::DataBuffer VelmarApplication::localResource(const std::string& path) {
    return InspectionPaths::answer(path,
                                   InspectionPaths::Sources{m_screen, m_surfaceCache, m_textSurfaceCache});
}

bool VelmarApplication::isAppThread() const {
    return base::Thread::CurrentThreadId() == m_appThread;
}

void VelmarApplication::postEvent(const std::shared_ptr<VelmarEvent>& event) {
    m_eventLoop->postEvent(event);
}

void VelmarApplication::sendEvent(const std::shared_ptr<VelmarEvent>& event) {
    if (isAppThread())
        event->run();
    else
        postEvent(event);
}

int VelmarApplication::startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) {
    return m_eventLoop->startTimer(timer);
}

void VelmarApplication::stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) {
    m_eventLoop->stopTimer(timer);
}

void VelmarApplication::loadLocation(const std::string& url) {
    // An idle period of the old UI is reported before the new one loads.
    Screen::stopIdleTimer();
    locationChanged();
    if (url.empty()) {
        base::Variant variables;
        variables["ERROR_CATEGORY"] = "URL";
        variables["ERROR_CODE"] = static_cast<long long>(-1);
        variables["ERROR_DESCRIPTION"] = "Empty url";
        variables["ERROR_URL"] = url;
        variables["ERROR_FRAME_URL"] = currentUrl();
        showErrorPage(variables);
        return;
    }
    const std::string resolved = resolveUrl(url, currentUrl());
    base::Variant data;
    data["url"] = resolved;
    Instrumentation::postEvent(std::make_unique<Instrumentation::Event>(
        Instrumentation::Event::Switched, "velmar.location.changed", data, Instrumentation::Event::Start));
    resetPage();
    setUrl(resolved);
    if (std::shared_ptr<VelmarBridge> bridge = velmarBridge()) bridge->locationChanged();
    base::Variant line;
    line["url"] = currentUrl();
    report("setLocation", line);
    m_scriptEngine->load(currentUrl());
    Instrumentation::postEvent(std::make_unique<Instrumentation::Event>(
        Instrumentation::Event::Normal, "velmar.location.changed", data, Instrumentation::Event::End));
}

void VelmarApplication::resetPage() {
    if (std::shared_ptr<VelmarBridge> bridge = velmarBridge()) bridge->reset();
    // The old page's images stop fetching and decoding, its transfers end
    // and its resources leave the memory caches before the new page loads.
    Image::stopLoading();
    if (m_networkManager) m_networkManager->abortAll();
    if (ResourceCache* resources = ResourceCache::instance()) resources->clear();
    if (m_surfaceCache) m_surfaceCache->clear();
    if (m_textSurfaceCache) m_textSurfaceCache->clear();
    Image::startLoading();
    // Dropped animations end with the old thread; the new one redraws.
    // Before the first page no script can have started one or handed the
    // thread work: the thread, perhaps still setting up its window, stays.
    if (m_pageShown) Animation::restart();
    m_pageShown = true;
    m_screen->update(m_screen->getRect());
}

void VelmarApplication::setUrl(const std::string& text) {
    const std::string url = normalizeUrl(text);
    {
        std::lock_guard<std::mutex> lock(m_urlMutex);
        m_url = url;
    }
    base::Log::warn(TRACE_UI_ENGINE, "UrlChanged: %s", url.c_str());
}

std::string VelmarApplication::currentUrl() const {
    std::lock_guard<std::mutex> lock(m_urlMutex);
    return m_url;
}

void VelmarApplication::showErrorPage(const base::Variant& variables) {
    // Values reach the page's script as string literals: a location text
    // cannot close the literal and run as script.
    // A key the error has no value for reads as null.
    base::Variant literals;
    for (const char* key : {"ERROR_CATEGORY", "ERROR_STATUS_CODE", "ERROR_CODE", "ERROR_GROUP",
                            "ERROR_DESCRIPTION", "ERROR_URL", "ERROR_FRAME_URL"})
        literals[key] = "null";
    for (const auto& entry : variables.map())
        literals[entry.first] = scriptStringLiteral(entry.second.stringValue());
    resetPage();
    const base::DataBuffer script = loadResource("js/error.js", literals);
    setUrl(errorPageUrl());
    if (std::shared_ptr<VelmarBridge> bridge = velmarBridge()) bridge->locationChanged();
    m_scriptEngine->restart();
    m_scriptEngine->processEvents();
    m_scriptEngine->noteSource(errorPageUrl());
    m_scriptEngine->evaluate(reinterpret_cast<const char*>(script.data()), static_cast<size_t>(script.size()),
                             errorPageUrl(), nullptr);
    base::Variant line;
    line["url"] = currentUrl();
    line["variables"] = variables;
    line["scriptBytes"] = static_cast<long long>(script.size());
    report("errorPage", line);
}

void VelmarApplication::sendInputEvent(const InputEvent& event) {
    base::Variant line;
    static const char* const kPointerTypes[] = {"mouseMove", "mousePress", "mouseRelease", "mouseChange",
                                                "touchMove", "touchPress", "touchRelease"};
    line["type"] = event.type() == InputEvent::Press     ? "press"
                   : event.type() == InputEvent::Release ? "release"
                   : event.type() >= MouseMove && event.type() <= TouchRelease
                       ? kPointerTypes[event.type() - MouseMove]
                       : "click";
    if (const auto* key = dynamic_cast<const KeyEvent*>(&event)) {
        line["code"] = key->key();
        line["repeat"] = key->repeat();
    }
    if (const auto* mouse = dynamic_cast<const MouseEvent*>(&event)) {
        line["x"] = mouse->x;
        line["y"] = mouse->y;
        line["button"] = mouse->button;
    }
    report("inputEvent", line);
    if (std::shared_ptr<VelmarBridge> bridge = velmarBridge()) bridge->sendInputEvent(event);
}

void VelmarApplication::collectGarbage(unsigned flags) {
    if ((flags & 2) && m_scriptEngine) m_scriptEngine->garbageCollect();
    if (flags & 1) {
        if (m_surfaceCache) m_surfaceCache->clear();
        if (m_textSurfaceCache) m_textSurfaceCache->clear();
    }
}

std::shared_ptr<VelmarBridge> VelmarApplication::velmarBridge() const {
    std::lock_guard<std::mutex> lock(m_bridgeMutex);
    return m_velmarBridge;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
