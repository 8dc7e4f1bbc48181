#ifndef QUORVEX_VELMAR_SURFACEEFFECT_H
#define QUORVEX_VELMAR_SURFACEEFFECT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnimationObject.h"
#include "Rect.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class GraphicsEngine;
class Surface;

// A change to a widget's rendered content, made after the content was drawn
// into a surface: a blur, a tint, or a blit that moves and scales the
// content inside its surface. Built from a type code and a map of
// parameters; tells its listeners (the widgets that show it) of every
// parameter change. No lock of its own: one thread at a time.
class SurfaceEffect : public AnimationObject {
public:
    enum Type : int32_t { Blur = 0, Tint = 1, Blit = 2 };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void effectChanged() {}
    };

    // A new effect of the type with its defaults, then the parameters; none
    // for an unknown type.
    static std::shared_ptr<SurfaceEffect> create(int32_t type, const base::Variant& params);

    int32_t type() const { return m_type; }

    std::string describe() const override;
    std::string propertyName(int property) const override;
    int propertyFromName(const std::string& name) const override;
    float getAnimatedValue(int property) const override;
    bool setAnimatedValue(int property, float value) override;

    // Works on the target surface of the engine's pass.
    virtual void apply(GraphicsEngine& engine) = 0;
    // Reads the effect's keys from a map; missing or unconvertible values
    // keep theirs. Tells the listeners in every case.
    virtual void setParams(const base::Variant& params);
    // Where the result lies for content in rect.
    virtual Rect effectRect(const Rect& rect) const;

    // The same listener added twice is told twice.
    void addListener(std::weak_ptr<Listener> listener);
    // The first live entry that is this listener; expired ones stay.
    void removeListener(const std::shared_ptr<Listener>& listener);
    // Drops expired listeners, then tells the live ones; they may change
    // the list or drop the effect meanwhile.
    void notifyChanged();
    size_t listenerCount() const { return m_listeners.size(); }

protected:
    explicit SurfaceEffect(int32_t type) : m_type(type) {}
    // The value under key as a whole number (low 32 bits); false when it
    // is missing or does not convert.
    static bool intParam(const base::Variant& params, const char* key, int32_t& out);

private:
    const int32_t m_type;
    std::vector<std::weak_ptr<Listener>> m_listeners;
};

// Two box-filter passes, along the rows then the columns, with running
// sums: the cost per pixel does not depend on the radius. Animatable: the
// radius is property 0. A negative radius blurs as 0.
class SurfaceEffectBlur : public SurfaceEffect {
public:
    SurfaceEffectBlur() : SurfaceEffect(Blur) {}
    int32_t radius() const { return m_radius; }

    std::string propertyName(int property) const override;
    int propertyFromName(const std::string& name) const override;
    bool isIntegralProperty(int property) const override;
    float getAnimatedValue(int property) const override;
    bool setAnimatedValue(int property, float value) override;
    void apply(GraphicsEngine& engine) override;
    void setParams(const base::Variant& params) override;
    Rect effectRect(const Rect& rect) const override;

    // One pass along a line of n pixels of 4 channels each, in place; the
    // form apply uses for every row and column.
    static void boxLine(int32_t* channels, int32_t n, int32_t radius, int32_t* scratch);

private:
    int32_t m_radius = 2;
};

// Greys the content and mixes it half and half with a colour.
class SurfaceEffectTint : public SurfaceEffect {
public:
    SurfaceEffectTint() : SurfaceEffect(Tint) {}
    uint8_t red() const { return m_red; }
    uint8_t green() const { return m_green; }
    uint8_t blue() const { return m_blue; }
    uint8_t alpha() const { return m_alpha; }

    void apply(GraphicsEngine& engine) override;
    void setParams(const base::Variant& params) override;

private:
    uint8_t m_red = 0;
    uint8_t m_green = 0;
    uint8_t m_blue = 0;
    uint8_t m_alpha = 255;
};

// Scales the whole content into a rectangle of its surface, with
// transparent pixels around it; -1 in width or height is the surface's.
class SurfaceEffectBlit : public SurfaceEffect {
public:
    // Where the copy of the content comes from: the image surface cache,
    // asked for width x height with the given surface flags.
    using SurfaceSource =
        std::function<std::shared_ptr<Surface>(int32_t width, int32_t height, uint32_t flags)>;

    SurfaceEffectBlit() : SurfaceEffect(Blit) {}
    Rect rect() const { return Rect{m_x, m_y, m_width, m_height}; }

    void apply(GraphicsEngine& engine) override;
    void setParams(const base::Variant& params) override;
    Rect effectRect(const Rect& rect) const override;

    // Set by the owner of the image surface cache; until then the copy is a
    // surface made directly.
    static void setSurfaceSource(SurfaceSource source);

private:
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_width = -1;
    int32_t m_height = -1;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
