#ifndef QUORVEX_VELMAR_VELMARBASEBRIDGE_H
#define QUORVEX_VELMAR_VELMARBASEBRIDGE_H

#include <memory>
#include <string>

#include "Request.h"
#include "VelmarEvent.h"
#include "ZvObject.h"

namespace quorvex {
namespace application {
namespace velmar {

// The base of the UI engine's script objects (the main UI object, the
// screen, widgets and their images). Every request is handled at once on
// the thread that delivers it, never on the hub's pool, so a script call
// is done before the script's call returns. A request the object marks as
// animation-bound is instead copied to the animation thread, which handles
// it between frames: the widget tree never changes under a frame being
// stepped or drawn.
class VelmarBaseBridge : public zeq::ZvObject {
public:
    // The deferred request: the object held weakly (a queued request never
    // keeps its object alive) and a full copy of the request.
    class AnimationSync : public VelmarEvent {
    public:
        AnimationSync(const std::weak_ptr<VelmarBaseBridge>& object, const zeq::Request& request);
        // Animation thread: the object's plain ZvObject handling, so it is
        // never deferred twice; nothing when the object is gone.
        void run() override;
        std::string describe() const override;

    private:
        const std::weak_ptr<VelmarBaseBridge> m_object;
        const zeq::Request m_request;
    };

    VelmarBaseBridge(const std::string& name, const PropertyInfo* properties, const MethodInfo* methods);

    // Always true.
    bool handlesSynchronously(const zeq::Request& request) override;
    // Deferred requests answer null at once; the rest is ZvObject's.
    base::Variant handleRequest(const zeq::Request& request) override;
    // Whether the request goes to the animation thread; false here.
    virtual bool needsAnimationSync(const zeq::Request& request);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
