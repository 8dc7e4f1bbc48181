#ifndef QUORVEX_VELMAR_VELMARAPPLICATION_H
#define QUORVEX_VELMAR_VELMARAPPLICATION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HTTPApplication.h"
#include "RateLimitedCount.h"
#include "VelmarConfiguration.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class DiskCache;
class InputEvent;
class InputManager;
class NetworkManager;
class PosixEventLoop;
class PointerInput;
class Screen;
class ScriptEngine;
class SurfaceCache;
class VelmarBridge;
class VelmarSetLocationEvent;
class VelmarConsole;
class VelmarPlatformIntegration;

// The UI engine's application: the last class of the application chain.
// Built, run and deleted on the start thread, which becomes its UI thread.
// Owns the UI loop and the input manager; locations, the error page and
// input end at the script host, which reports them on the framework's
// output until it exists.
class VelmarApplication : public http::HTTPApplication {
public:
    // Capacities of the image and text surface caches, outside and during
    // playback.
    struct SurfaceCapacities {
        int32_t surface;
        int32_t text;
        int32_t playbackSurface;
        int32_t playbackText;
    };
    // Disk cache settings; off leaves a running cache as it is, shutdown
    // stops it.
    struct DiskCacheSettings {
        bool off;
        bool shutdown;
        int32_t capacity;
        int32_t maxPending;
        int32_t maxWrites;
        int32_t catalogTimer;
    };

    // The stored JSON text (secure store "Velmar/SurfaceCache") against the
    // options; stored values beyond the options fall back to them.
    static SurfaceCapacities surfaceCapacities(const std::string& stored, const VelmarOptions& options);
    // The same for "Velmar/DiskCache".
    static DiskCacheSettings diskCacheSettings(const std::string& stored, const VelmarOptions& options);
    // The stored form of a location: scheme, authority, the path without
    // dot segments, query and fragment.
    static std::string normalizeUrl(const std::string& text);
    // A location relative to the current one.
    static std::string resolveUrl(const std::string& text, const std::string& current);
    // A JavaScript string literal of the text that is safe inside a script
    // element: quotes, controls, "</" and U+2028/U+2029 escaped.
    static std::string scriptStringLiteral(const std::string& text);

    // The arguments are not looked at.
    VelmarApplication(int argc, char** argv);
    ~VelmarApplication() override;

    // The running UI application, or null.
    static VelmarApplication* instance();

    // Library start-up, then startUi; 1 when start-up failed.
    int exec() override;
    // The first location, then the UI loop; 1 when a quit came first.
    int startUi() override;
    PlatformIntegration* platformIntegration() override;
    // The libraries of text drawing join the device's library list.
    void systemServicesReady() override;
    // PEM text of the certificates https transfers trust.
    void setTrustStore(const std::string& pem) override;
    // Any thread: the change runs later on the UI thread. A change asked
    // for while an earlier one still waits takes its place: the earlier
    // page would be reset before any of its script ran, and a page that
    // asks thousands of times would hold the UI loop (and a quit) with a
    // page reset for each.
    void setLocation(const std::string& url) override;
    void updatedLocation(const std::string& url) override { setLocation(url); }
    // The framework's quit: ends the UI loop.
    void aboutToQuit() override;
    void evaluate(const std::string& script) override;
    // A player's thread: while a title plays both surface caches run on
    // their playback capacities, otherwise on the normal ones; nothing
    // changes when the two pairs are equal.
    void playbackStarted(uint64_t sessionId) override;
    void playbackStopped(uint64_t sessionId) override;
    std::string resolveLocalPath(const std::string& path,
                                 const std::map<std::string, base::Variant>& variables) override;

    bool isAppThread() const;
    void postEvent(const std::shared_ptr<VelmarEvent>& event);
    // Runs at once on the UI thread, posts from others.
    void sendEvent(const std::shared_ptr<VelmarEvent>& event);
    int startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer);
    void stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer);

    // UI thread.
    void loadLocation(const std::string& url);
    void setUrl(const std::string& text);
    void showErrorPage(const base::Variant& variables);
    // Any thread.
    std::string currentUrl() const;

    // The UI engine's paths of the local HTTP server (InspectionPaths):
    // empty when the path is not one of them, or when the paths are left
    // out of the build. The server's thread.
    base::DataBuffer localResource(const std::string& path);

    // The script host's input: hands the event to the script.
    virtual void sendInputEvent(const InputEvent& event);
    // Bit 1: a script collection; bit 0: the surface caches let go of what
    // they hold.
    void collectGarbage(unsigned flags);
    // The script object "zoka.velmar", made at library start-up; none
    // before and after shutdown.
    std::shared_ptr<VelmarBridge> velmarBridge() const;

    const std::shared_ptr<PosixEventLoop>& eventLoop() const { return m_eventLoop; }
    // The script host, made with the application and kept for its life.
    const std::shared_ptr<ScriptEngine>& scriptEngine() const { return m_scriptEngine; }
    const std::shared_ptr<Screen>& screen() const { return m_screen; }
    const std::shared_ptr<InputManager>& inputManager() const { return m_inputManager; }
    const SurfaceCapacities& capacities() const { return m_capacities; }
    // The image and text surface caches, made with the stored capacities at
    // library start-up; none before.
    const std::shared_ptr<SurfaceCache>& surfaceCache() const { return m_surfaceCache; }
    const std::shared_ptr<SurfaceCache>& textSurfaceCache() const { return m_textSurfaceCache; }
    // Made with the application, shut down by its destructor.
    const std::shared_ptr<NetworkManager>& networkManager() const { return m_networkManager; }
    // Made at library start-up when "disk-cache-capacity" is not 0 and the
    // stored settings keep it on; none otherwise.
    const std::shared_ptr<DiskCache>& diskCache() const { return m_diskCacheObject; }

    // The object's part of library start-up: the stored cache settings.
    void registerObjects() override;
    // Log lines on standard output while the console exists.
    std::shared_ptr<base::Log::ConsoleSink> createConsoleSink() override;
    // The debug console on standard input; made with the application,
    // reading from the start of the UI loop.
    const std::shared_ptr<VelmarConsole>& console() const { return m_console; }

protected:
    // Out of instance() and without a platform integration from here on.
    void retiring() override;

private:
    // Set once construction is complete, cleared when destruction begins.
    static inline std::atomic<VelmarApplication*> s_instance{nullptr};

    // The parts of a page reset that exist: the animation thread restarts
    // (from the second page on) and the screen redraws.
    void resetPage();
    // The network manager, memory and disk caches go, in reverse order.
    void shutdownResources();
    // Both caches to the playback or the normal capacities, then what
    // they no longer need goes.
    void switchCacheCapacities(bool playback);
    // Frees the surfaces of the widgets that cannot be seen, then every
    // surface of both caches that nobody holds.
    void purgeSurfaces(const std::shared_ptr<Screen>& screen, const std::shared_ptr<SurfaceCache>& images,
                       const std::shared_ptr<SurfaceCache>& text);

    unsigned long m_appThread;
    std::shared_ptr<VelmarConsole> m_console;
    // Points the widget tree's hooks (screen updates, animation stops,
    // debug purges) at this application's screen.
    void wireWidgets();
    std::shared_ptr<Screen> m_screen;
    mutable std::mutex m_urlMutex;
    std::string m_url;
    // The location change posted last, which a later one replaces while it
    // waits; location changes replaced, for the log.
    std::mutex m_locationMutex;
    std::shared_ptr<VelmarSetLocationEvent> m_pendingLocation;
    base::RateLimitedCount m_replacedLocations{10000};
    // Whether a page was loaded or the error page shown; UI thread only.
    bool m_pageShown = false;
    std::shared_ptr<InputManager> m_inputManager;
    std::unique_ptr<VelmarPlatformIntegration> m_platformIntegration;
    std::mutex m_platformMutex;
    bool m_retired = false;
    SurfaceCapacities m_capacities{};
    std::shared_ptr<SurfaceCache> m_surfaceCache;
    std::shared_ptr<SurfaceCache> m_textSurfaceCache;
    DiskCacheSettings m_diskCache{};
    std::shared_ptr<DiskCache> m_diskCacheObject;
    std::shared_ptr<NetworkManager> m_networkManager;
    std::shared_ptr<PosixEventLoop> m_eventLoop;
    std::shared_ptr<ScriptEngine> m_scriptEngine;
    mutable std::mutex m_bridgeMutex;
    std::shared_ptr<VelmarBridge> m_velmarBridge;
    // The mouse of the screen's window, read while the UI loop runs.
    std::unique_ptr<PointerInput> m_pointerInput;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
