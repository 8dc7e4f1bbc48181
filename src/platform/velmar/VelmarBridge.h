#ifndef QUORVEX_VELMAR_VELMARBRIDGE_H
#define QUORVEX_VELMAR_VELMARBRIDGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Mutex.h"
#include "NetworkRequest.h"
#include "ResourceRequest.h"
#include "VelmarBaseBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

class DebuggerBridge;
class InputEvent;
class ResourceResponse;
class ScreenBridge;
class VelmarBridgeRequest;
class VelmarBridgeTimer;
class WidgetBridge;

// The script object "velmar" under "zoka": the UI engine's settings as
// properties, script timers on the UI loop, resource requests through the
// resource cache, cookies, evaluation, collection and frame-rate figures,
// and the UI's input as "inputEvent" events. It owns the screen object and
// the "widgets" container. One per UI application.
class VelmarBridge : public VelmarBaseBridge {
public:
    enum Property {
        Cookie = 0,
        DefaultLocale,
        DiskCacheConfiguration,
        Email,
        Fonts,
        GarbageCollectTimeout,
        ImageFormats,
        Location,
        Password,
        SurfaceCacheCapacity,
        TextSurfaceCacheCapacity,
        PropertyCount
    };
    enum Method {
        AddSample = 0,
        ClearDiskCache,
        DestroyWidget,
        Eval,
        GarbageCollect,
        GetRenderedFps,
        IsSynchronous,
        ReloadFonts,
        SetCookie,
        StartFpsTimer,
        StartRequest,
        StartTimer,
        StopFpsTimer,
        StopRequest,
        StopTimer,
        UiLoaded,
        UpdateWidget,
        MethodCount
    };

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

    VelmarBridge();
    ~VelmarBridge() override;

    // Creates the screen and the debugger objects as children; once, after
    // construction.
    void init();
    // Application shutdown, after the script engine stopped: the debugger
    // object lets go of the engine and the log.
    void detachDebugger();
    std::shared_ptr<DebuggerBridge> debugger();
    // construct "Widget": the widget object of a description, made with its
    // widget and children.
    std::shared_ptr<zeq::ZvObject> construct(const zeq::Request& request) override;
    // Drops the page's state: timers, requests (which then never report),
    // widget objects and the "widgets" container. The children stay.
    void reset();
    void locationChanged();
    void cookieChanged();
    // Around a debugger stop: no script timer fires in between, and on
    // resume exactly the paused timers run again with their full interval.
    void suspendTimers();
    void resumeTimers();

    // The widget object of a script id (-1: the screen's root); none when
    // no living widget object has it.
    std::shared_ptr<WidgetBridge> getWidget(int32_t id);
    void addWidget(int32_t id, const std::shared_ptr<WidgetBridge>& widget);
    void removeWidget(int32_t id);
    // The "widgets" container, made and attached on first use.
    std::shared_ptr<zeq::ZvObject> widgets();

    // UI thread: one "inputEvent" for the event, handled by the script at
    // once.
    void sendInputEvent(const InputEvent& event);
    // The expiry of the timer under the id. With a timer given, only that
    // timer's entry counts: a replaced timer's late firing does nothing.
    void timerFired(int32_t id, const VelmarBridgeTimer* timer = nullptr);
    // Sends "requestFinished" for the response and forgets the id.
    void requestFinished(int32_t id, const std::shared_ptr<ResourceResponse>& response,
                         const std::shared_ptr<NetworkRequest>& networkRequest, int32_t source);

    // The "inputEvent" map of an event; null for a type that sends none.
    // Mouse positions go from output to UI coordinates with these sizes.
    static base::Variant inputEventData(const InputEvent& event, int32_t uiWidth, int32_t uiHeight,
                                        int32_t screenWidth, int32_t screenHeight);
    // The "requestFinished" map without running anything: what a finished
    // response reports for a data request.
    static base::Variant requestData(int32_t id, const std::shared_ptr<ResourceResponse>& response,
                                     const std::shared_ptr<NetworkRequest>& networkRequest, int32_t source);
    // A header as it may appear in a log line: the values of Cookie,
    // Set-Cookie and Authorization are replaced.
    static std::string loggableHeader(const std::string& name, const std::string& value);
    // Whether a header's value is a session or a credential (Cookie,
    // Set-Cookie, Authorization), which no log or debugging client gets.
    static bool secretHeader(const std::string& name);
    // A request member converted to the kind; false when absent or when it
    // does not convert (null included). What the UI objects' methods read
    // their arguments with.
    static bool requestArgument(const zeq::Request& request, const char* key, base::Variant::Type type,
                                base::Variant* value);

    // Timers and requests held now (for the debugger and tests).
    size_t timerCount();
    size_t requestCount();
    std::shared_ptr<ScreenBridge> scene();

    bool handlesSynchronously(const zeq::Request& request) override;
    bool invoke(int method, const zeq::Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // Every readable property but the password, which never leaves.
    base::Variant::StringMap propertyMap(bool recursive) override;
    void systemDataChanged(const std::string& parameter) override;
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;
    // Only "updateWidget".
    bool needsAnimationSync(const zeq::Request& request) override;

private:
    bool startTimer(const zeq::Request& request);
    bool stopTimer(const zeq::Request& request);
    bool startRequest(const zeq::Request& request);
    bool stopRequest(const zeq::Request& request);
    void processScriptEvents();

    base::Mutex m_mutex;
    std::shared_ptr<zeq::ZvObject> m_widgets;
    std::shared_ptr<ScreenBridge> m_scene;
    std::shared_ptr<DebuggerBridge> m_debugger;
    std::map<int32_t, std::weak_ptr<WidgetBridge>> m_widgetMap;
    std::map<int32_t, std::shared_ptr<VelmarBridgeTimer>> m_timers;
    std::map<int32_t, std::shared_ptr<VelmarBridgeRequest>> m_requests;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
