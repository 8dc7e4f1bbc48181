#include "SurfaceEffect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "GraphicsEngine.h"
#include "Surface.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Where red, green, blue and alpha sit in a pixel of a lock's layout; alpha
// -1: none, reads as 255.
struct PixelLayout {
    int bytes;
    int red, green, blue, alpha;
};

bool layoutOf(uint32_t format, PixelLayout& layout) {
    switch (format & 0x66) {
        case 0x02:
            layout = {4, 2, 1, 0, 3};
            return true;
        case 0x04:
            layout = {3, 2, 1, 0, -1};
            return true;
        case 0x22:
            layout = {4, 0, 1, 2, 3};
            return true;
        case 0x24:
            layout = {3, 0, 1, 2, -1};
            return true;
        case 0x42:
            layout = {4, 3, 2, 1, 0};
            return true;
        case 0x62:
            layout = {4, 1, 2, 3, 0};
            return true;
        default:
            return false;  // reads as opaque black and is not written
    }
}

// The pixels of the engine's target under a read-write lock, in the order
// the pass had them: clears queued on the pass are carried out first, and
// rows go back to the pass's order when the lock turned them.
class TargetPixels {
public:
    explicit TargetPixels(GraphicsEngine& engine) : m_surface(engine.target()) {
        if (!m_surface) return;
        if (engine.prepareTarget(false)) engine.flushClears();
        m_flipped = m_surface->flipped();
        m_lock.reset(new Surface::PixelLock(m_surface, Surface::PixelLock::ReadWrite));
    }
    ~TargetPixels() {
        m_lock.reset();
        if (m_surface && m_surface->flipped() != m_flipped) m_surface->flipRows();
    }
    bool usable(PixelLayout& layout) const {
        return m_lock && m_lock->data && m_surface->getWidth() > 0 && m_surface->getHeight() > 0 &&
               layoutOf(m_lock->format, layout);
    }
    uint8_t* row(int32_t y) const { return m_lock->data + ptrdiff_t(y) * m_lock->bytesPerLine; }
    bool premultiplied() const { return (m_lock->format & 0x10) && m_surface->hasAlpha(); }
    int32_t width() const { return m_surface->getWidth(); }
    int32_t height() const { return m_surface->getHeight(); }

private:
    std::shared_ptr<Surface> m_surface;
    std::unique_ptr<Surface::PixelLock> m_lock;
    bool m_flipped = false;
};

std::mutex& sourceMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

SurfaceEffectBlit::SurfaceSource& surfaceSource() {
    static auto* source = new SurfaceEffectBlit::SurfaceSource;
    return *source;
}

}  // namespace

std::shared_ptr<SurfaceEffect> SurfaceEffect::create(int32_t type, const base::Variant& params) {
    std::shared_ptr<SurfaceEffect> effect;
    switch (type) {
        case Blur:
            effect = std::make_shared<SurfaceEffectBlur>();
            break;
        case Tint:
            effect = std::make_shared<SurfaceEffectTint>();
            break;
        case Blit:
            effect = std::make_shared<SurfaceEffectBlit>();
            break;
        default:
            return nullptr;
    }
    effect->setParams(params);
    return effect;
}

std::string SurfaceEffect::describe() const {
    return "Effect:" + std::to_string(m_type);
}

std::string SurfaceEffect::propertyName(int) const {
    return std::string();
}

int SurfaceEffect::propertyFromName(const std::string&) const {
    return 0;
}

float SurfaceEffect::getAnimatedValue(int) const {
    return kNaN;
}

bool SurfaceEffect::setAnimatedValue(int, float) {
    return false;
}

void SurfaceEffect::setParams(const base::Variant&) {
    notifyChanged();
}

Rect SurfaceEffect::effectRect(const Rect& rect) const {
    return rect;
}

void SurfaceEffect::addListener(std::weak_ptr<Listener> listener) {
    m_listeners.push_back(std::move(listener));
}

void SurfaceEffect::removeListener(const std::shared_ptr<Listener>& listener) {
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        std::shared_ptr<Listener> live = it->lock();
        if (live && live == listener) {
            m_listeners.erase(it);
            return;
        }
    }
}

void SurfaceEffect::notifyChanged() {
    std::vector<std::weak_ptr<Listener>> live;
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        if (it->expired()) {
            it = m_listeners.erase(it);
        } else {
            live.push_back(*it);
            ++it;
        }
    }
    for (const auto& weak : live)
        if (std::shared_ptr<Listener> listener = weak.lock()) listener->effectChanged();
}

bool SurfaceEffect::intParam(const base::Variant& params, const char* key, int32_t& out) {
    if (params.type() != base::Variant::Type::StringMap) return false;
    const base::Variant& value = params[key];
    if (value.isNull()) return false;
    const base::Variant number =
        value.type() == base::Variant::Type::Integer ? value : value.convert(base::Variant::Type::Integer);
    if (number.type() != base::Variant::Type::Integer) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number.integer())));
    return true;
}

// Blur.

std::string SurfaceEffectBlur::propertyName(int property) const {
    return property == 0 ? "radius" : std::string();
}

int SurfaceEffectBlur::propertyFromName(const std::string&) const {
    return 0;
}

bool SurfaceEffectBlur::isIntegralProperty(int property) const {
    return property == 0;
}

float SurfaceEffectBlur::getAnimatedValue(int property) const {
    return property == 0 ? static_cast<float>(m_radius) : kNaN;
}

bool SurfaceEffectBlur::setAnimatedValue(int property, float value) {
    if (property != 0) return false;
    if (static_cast<float>(m_radius) == value) return true;
    // Truncated toward zero; NaN and values beyond the range stay in range.
    if (std::isnan(value))
        m_radius = 0;
    else if (value >= 2147483647.0f)
        m_radius = std::numeric_limits<int32_t>::max();
    else if (value <= -2147483648.0f)
        m_radius = std::numeric_limits<int32_t>::min();
    else
        m_radius = static_cast<int32_t>(value);
    notifyChanged();
    return true;
}

void SurfaceEffectBlur::setParams(const base::Variant& params) {
    int32_t radius;
    if (intParam(params, "radius", radius)) setAnimatedValue(0, static_cast<float>(radius));
    notifyChanged();
}

Rect SurfaceEffectBlur::effectRect(const Rect& rect) const {
    const int32_t r = std::max(0, m_radius);
    return Rect{rect.x - r, rect.y - r, rect.width + r, rect.height + r};
}

void SurfaceEffectBlur::boxLine(int32_t* channels, int32_t n, int32_t radius, int32_t* scratch) {
    if (n <= 0) return;
    const int64_t r = std::max(0, radius);
    std::copy(channels, channels + ptrdiff_t(n) * 4, scratch);  // the window leaves pixels as they were
    int64_t sums[4] = {0, 0, 0, 0};
    const int64_t first = std::min<int64_t>(r, n - 1);
    for (int64_t i = 0; i <= first; ++i)
        for (int c = 0; c < 4; ++c) sums[c] += scratch[i * 4 + c];
    for (int c = 0; c < 4; ++c) channels[c] = static_cast<int32_t>(sums[c] / (r + 1));
    const int64_t window = 2 * r + 1;
    for (int64_t k = 1; k < n; ++k) {
        if (k + r <= n - 1)
            for (int c = 0; c < 4; ++c) sums[c] += scratch[(k + r) * 4 + c];
        if (k - r - 1 >= 0)
            for (int c = 0; c < 4; ++c) sums[c] -= scratch[(k - r - 1) * 4 + c];
        for (int c = 0; c < 4; ++c)
            channels[k * 4 + c] = static_cast<int32_t>(std::min<int64_t>(255, sums[c] / window));
    }
}

void SurfaceEffectBlur::apply(GraphicsEngine& engine) {
    TargetPixels pixels(engine);
    PixelLayout layout;
    if (!pixels.usable(layout)) return;
    const int32_t width = pixels.width();
    const int32_t height = pixels.height();
    const int offsets[4] = {layout.red, layout.green, layout.blue, layout.alpha};
    // Premultiplied pixels are averaged as they are, which weighs each
    // colour by its alpha and keeps colour within alpha.
    std::vector<int32_t> line(size_t(std::max(width, height)) * 4);
    std::vector<int32_t> scratch(line.size());
    auto load = [&](const uint8_t* pixel, int32_t* out) {
        for (int c = 0; c < 4; ++c) out[c] = offsets[c] < 0 ? 255 : pixel[offsets[c]];
    };
    auto store = [&](const int32_t* in, uint8_t* pixel) {
        for (int c = 0; c < 4; ++c)
            if (offsets[c] >= 0) pixel[offsets[c]] = static_cast<uint8_t>(in[c]);
    };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels.row(y);
        for (int32_t x = 0; x < width; ++x) load(row + x * layout.bytes, &line[size_t(x) * 4]);
        boxLine(line.data(), width, m_radius, scratch.data());
        for (int32_t x = 0; x < width; ++x) store(&line[size_t(x) * 4], row + x * layout.bytes);
    }
    for (int32_t x = 0; x < width; ++x) {
        for (int32_t y = 0; y < height; ++y) load(pixels.row(y) + x * layout.bytes, &line[size_t(y) * 4]);
        boxLine(line.data(), height, m_radius, scratch.data());
        for (int32_t y = 0; y < height; ++y) store(&line[size_t(y) * 4], pixels.row(y) + x * layout.bytes);
    }
}

// Tint.

void SurfaceEffectTint::setParams(const base::Variant& params) {
    int32_t value;
    if (intParam(params, "r", value)) m_red = static_cast<uint8_t>(value);
    if (intParam(params, "g", value)) m_green = static_cast<uint8_t>(value);
    if (intParam(params, "b", value)) m_blue = static_cast<uint8_t>(value);
    if (intParam(params, "a", value)) m_alpha = static_cast<uint8_t>(value);
    notifyChanged();
}

void SurfaceEffectTint::apply(GraphicsEngine& engine) {
    TargetPixels pixels(engine);
    PixelLayout layout;
    if (!pixels.usable(layout)) return;
    const bool premultiplied = pixels.premultiplied();
    for (int32_t y = 0; y < pixels.height(); ++y) {
        uint8_t* pixel = pixels.row(y);
        for (int32_t x = 0; x < pixels.width(); ++x, pixel += layout.bytes) {
            const int alpha = layout.alpha < 0 ? 255 : pixel[layout.alpha];
            if (alpha == 0) continue;
            int red = pixel[layout.red];
            int green = pixel[layout.green];
            int blue = pixel[layout.blue];
            const bool partial = premultiplied && alpha < 255;
            if (partial) {
                red = red * 255 / alpha;
                green = green * 255 / alpha;
                blue = blue * 255 / alpha;
            }
            const int grey = (red + green + blue) / 3;
            red = (m_red + grey) / 2;
            green = (m_green + grey) / 2;
            blue = (m_blue + grey) / 2;
            if (partial) {
                red = red * alpha / 255;
                green = green * alpha / 255;
                blue = blue * alpha / 255;
            }
            pixel[layout.red] = static_cast<uint8_t>(std::min(red, 255));
            pixel[layout.green] = static_cast<uint8_t>(std::min(green, 255));
            pixel[layout.blue] = static_cast<uint8_t>(std::min(blue, 255));
        }
    }
}

// Blit.

void SurfaceEffectBlit::setParams(const base::Variant& params) {
    int32_t value;
    if (intParam(params, "x", value)) m_x = value;
    if (intParam(params, "y", value)) m_y = value;
    if (intParam(params, "width", value)) m_width = value;
    if (intParam(params, "height", value)) m_height = value;
    notifyChanged();
}

Rect SurfaceEffectBlit::effectRect(const Rect& rect) const {
    auto empty = [](const Rect& r) { return r.width <= 0 && r.height <= 0; };
    const Rect own{m_x, m_y, m_width, m_height};
    if (empty(rect)) return own;
    if (empty(own)) return rect;
    const int32_t left = std::min(rect.x, own.x);
    const int32_t top = std::min(rect.y, own.y);
    const int32_t right = std::max(rect.x + rect.width, own.x + own.width);
    const int32_t bottom = std::max(rect.y + rect.height, own.y + own.height);
    return Rect{left, top, right - left, bottom - top};
}

void SurfaceEffectBlit::setSurfaceSource(SurfaceSource source) {
    std::lock_guard<std::mutex> lock(sourceMutex());
    surfaceSource() = std::move(source);
}

void SurfaceEffectBlit::apply(GraphicsEngine& engine) {
    const std::shared_ptr<Surface>& target = engine.target();
    if (!target) return;
    const int32_t W = target->getWidth();
    const int32_t H = target->getHeight();
    const Rect to{m_x, m_y, m_width == -1 ? W : m_width, m_height == -1 ? H : m_height};
    const Rect whole{0, 0, W, H};
    // Content already where it belongs: nothing to copy, nothing to clear.
    if (to == whole) return;
    // Anything else goes through a copy, also a rectangle that covers the
    // target: a texture is never drawn into itself.
    SurfaceSource source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex());
        source = surfaceSource();
    }
    const uint32_t flags = Surface::HasAlpha | Surface::Reusable;
    std::shared_ptr<Surface> copy = source ? source(W, H, flags) : std::make_shared<Surface>(W, H, flags);
    // Without a copy the content stays as it is rather than being cleared.
    if (!copy || !copy->isValid()) return;
    {
        GraphicsEngine pass(engine.context(), copy);
        pass.setBlend(false);
        pass.blit(target, whole, whole);
    }
    engine.clear(whole);
    engine.blit(copy, whole, to);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
