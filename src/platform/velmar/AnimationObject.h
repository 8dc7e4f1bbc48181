#ifndef QUORVEX_VELMAR_ANIMATIONOBJECT_H
#define QUORVEX_VELMAR_ANIMATIONOBJECT_H

#include <string>

#include "Mutex.h"

namespace quorvex {
namespace application {
namespace velmar {

// Something whose numeric properties the animation engine moves: widgets
// and surface effects. A property is named by its bit in the widget
// property table; the engine keys its tasks by that bit and holds the
// object only weakly.
class AnimationObject {
public:
    virtual ~AnimationObject() = default;

    virtual std::string describe() const { return std::string(); }
    // A property begins animating.
    virtual void animationStarted(int property) { (void)property; }
    // A key frame of the property ended; fps is NaN from the engine.
    virtual void animationFinished(int property, float fps) {
        (void)property;
        (void)fps;
    }
    virtual std::string propertyName(int property) const = 0;
    // The property's bit; 0 when there is no such property.
    virtual int propertyFromName(const std::string& name) const = 0;
    // Whole-number properties show the ceiling of each value while they
    // increase and the floor while they decrease.
    virtual bool isIntegralProperty(int property) const {
        (void)property;
        return false;
    }
    virtual float getAnimatedValue(int property) const = 0;
    // False when the object has no such animatable property.
    virtual bool setAnimatedValue(int property, float value) = 0;

    // The one mutex "VelmarWidget" that guards every widget field, the tree
    // and every animated object's values. The animation engine holds it
    // while it applies a step, so a frame sees all of a step or none; it is
    // taken before the animation mutex. Callers of Animation::start and
    // Animation::stop hold it already.
    static base::Mutex& treeMutex();
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
