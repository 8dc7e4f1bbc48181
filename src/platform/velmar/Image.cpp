#include "Image.h"

#include <cmath>

#include "ImageLoadJob.h"
#include "ResourceCache.h"
#include "ResourceResponse.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "VelmarConfiguration.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

bool isAspect(uint8_t alignment) {
    return (alignment & Image::Aspect) == Image::Aspect;
}

}  // namespace

Image::Request::Request(const std::string& requestUrl, uint32_t requestFlags,
                        const std::weak_ptr<Image>& owner)
    : ResourceRequest(requestUrl), flags(requestFlags), image(owner) {}

void Image::Request::finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) {
    std::shared_ptr<Image> owner = image.lock();
    if (!owner) return;
    base::ScopedMutex lock(Widget::mutex());
    if (owner->m_request.get() != this) return;
    owner->m_source = source;
    {
        base::ScopedMutex responseLock(response->mutex);
        owner->m_bytes = response->data.size();
        if (source == ResourceSourceNetwork) owner->m_timing = response->timing;
    }
    owner->onResponse(response, false);
}

Image::Image(const std::weak_ptr<Widget>& widget, int32_t role) : m_role(role), m_widget(widget) {}

Image::~Image() {
    if (m_controllerStarted && m_surface) {
        if (std::shared_ptr<Surface::Controller> controller = m_surface->controller()) controller->stop();
    }
}

int32_t Image::getWidth() {
    base::ScopedMutex lock(Widget::mutex());
    return m_width;
}

int32_t Image::getHeight() {
    base::ScopedMutex lock(Widget::mutex());
    return m_height;
}

std::shared_ptr<Surface> Image::surface() {
    base::ScopedMutex lock(Widget::mutex());
    return m_surface;
}

bool Image::hasAlpha() {
    base::ScopedMutex lock(Widget::mutex());
    return m_surface ? m_surface->hasAlpha() : true;
}

bool Image::isControllerStarted() {
    base::ScopedMutex lock(Widget::mutex());
    return m_controllerStarted;
}

uint8_t Image::getFlags() {
    base::ScopedMutex lock(Widget::mutex());
    return m_flags;
}

std::string Image::getUrl() {
    base::ScopedMutex lock(Widget::mutex());
    return m_url;
}

base::DataBuffer Image::getResourceKey() {
    base::ScopedMutex lock(Widget::mutex());
    return m_resourceKey;
}

uint8_t Image::horizontalAlignment() {
    base::ScopedMutex lock(Widget::mutex());
    return m_horizontalAlignment;
}

uint8_t Image::verticalAlignment() {
    base::ScopedMutex lock(Widget::mutex());
    return m_verticalAlignment;
}

ResourceSource Image::getSource() {
    base::ScopedMutex lock(Widget::mutex());
    return m_source;
}

int64_t Image::getBytes() {
    base::ScopedMutex lock(Widget::mutex());
    return m_bytes;
}

NetworkTimings Image::getTiming() {
    base::ScopedMutex lock(Widget::mutex());
    return m_timing;
}

std::shared_ptr<ResourceResponse> Image::getFailedResponse() {
    base::ScopedMutex lock(Widget::mutex());
    return m_failedResponse;
}

Rect Image::getSourceRect() {
    base::ScopedMutex lock(Widget::mutex());
    Rect rect = m_sourceRect;
    const bool wholeWidth = rect.width == kUnset;
    const bool wholeHeight = rect.height == kUnset;
    if (wholeWidth) rect.width = m_width - rect.x;
    if (wholeHeight) rect.height = m_height - rect.y;
    if (wholeWidth && wholeHeight) return rect;
    const int64_t W = m_width;
    const int64_t H = m_height;
    if (rect.width <= 0 || rect.height <= 0 || W <= 0 || H <= 0 || rect.x > W || rect.y > H ||
        int64_t(rect.x) + rect.width < 0 || int64_t(rect.y) + rect.height < 0)
        return Rect();
    const int32_t x = std::max(rect.x, 0);
    const int32_t y = std::max(rect.y, 0);
    const int32_t width = static_cast<int32_t>(std::min<int64_t>(W, int64_t(rect.x) + rect.width) - x);
    const int32_t height = static_cast<int32_t>(std::min<int64_t>(H, int64_t(rect.y) + rect.height) - y);
    return Rect{x, y, width, height};
}

Image::Size Image::getSize() {
    base::ScopedMutex lock(Widget::mutex());
    const Rect source = getSourceRect();
    Size size{source.width, source.height};
    std::shared_ptr<Widget> widget = m_widget.lock();
    if (!widget || size.width == 0 || size.height == 0) return size;
    const int32_t fixedWidth = widget->width();
    const int32_t fixedHeight = widget->height();
    if (fixedWidth == kUnset && fixedHeight != kUnset && isAspect(m_verticalAlignment)) {
        const float inner = float(fixedHeight - widget->paddingTop() - widget->paddingBottom());
        size.width = static_cast<int32_t>(lroundf(float(size.width) * inner / float(size.height)));
    } else if (fixedHeight == kUnset && fixedWidth != kUnset && isAspect(m_horizontalAlignment)) {
        const float inner = float(fixedWidth - widget->paddingLeft() - widget->paddingRight());
        size.height = static_cast<int32_t>(lroundf(float(size.height) * inner / float(size.width)));
    }
    return size;
}

Rect Image::drawRect(const Rect& content) {
    base::ScopedMutex lock(Widget::mutex());
    uint8_t h = m_horizontalAlignment;
    uint8_t v = m_verticalAlignment;
    const bool aspectH = isAspect(h);
    const bool aspectV = isAspect(v);
    if (!aspectH && !aspectV && (h & (Tile | Stretch)) && (v & (Tile | Stretch))) return content;
    const Rect source = getSourceRect();
    Rect picture{content.x, content.y, source.width, source.height};
    if (aspectH || aspectV) {
        const float sx = float(content.width) / float(source.width);
        const float sy = float(content.height) / float(source.height);
        bool horizontal = aspectH;
        if (aspectH && aspectV) horizontal = sx <= sy;
        const float s = horizontal ? sx : sy;
        picture.width = static_cast<int32_t>(lroundf(s * float(source.width)));
        picture.height = static_cast<int32_t>(lroundf(s * float(source.height)));
        h &= ~(Stretch | AspectBit);
        v &= ~(Stretch | AspectBit);
        if (horizontal) {
            h &= ~(Center | End);
        } else {
            v &= ~(Center | End);
        }
    }
    auto place = [](uint8_t alignment, int32_t extent, int32_t& position, int32_t& size) {
        const int32_t room = extent - size;
        if (alignment & (Tile | Stretch)) {
            size = extent;
        } else if (alignment & Center) {
            if (room > 0) position += (room + 1) >> 1;
        } else if (alignment & End) {
            if (room > 0) position += room;
        }
    };
    place(h, content.width, picture.x, picture.width);
    place(v, content.height, picture.y, picture.height);
    return picture;
}

void Image::setSourceRect(const Rect& rect) {
    base::ScopedMutex lock(Widget::mutex());
    if (rect == m_sourceRect) return;
    const bool resized = rect.width != m_sourceRect.width || rect.height != m_sourceRect.height;
    m_sourceRect = rect;
    std::shared_ptr<Widget> widget = m_widget.lock();
    if (!widget) return;
    if (m_role == Foreground && resized) {
        widget->needsRender();
        widget->needsLayout(Widget::LayoutSelf | Widget::LayoutParent | Widget::LayoutChildren);
    }
    widget->needsRenderRect(Rect());
}

void Image::setHorizontalAlignment(uint8_t value) {
    setAlignment(m_horizontalAlignment, value);
}

void Image::setVerticalAlignment(uint8_t value) {
    setAlignment(m_verticalAlignment, value);
}

void Image::setAlignment(uint8_t& field, uint8_t value) {
    base::ScopedMutex lock(Widget::mutex());
    if (value == field) return;
    field = value;
    std::shared_ptr<Widget> widget = m_widget.lock();
    if (!widget) return;
    if (m_role == Foreground) {
        widget->needsRender();
        widget->needsLayout(Widget::LayoutSelf | Widget::LayoutParent | Widget::LayoutChildren);
    }
    widget->needsRenderRect(Rect());
}

void Image::load(const std::string& url, const net::HttpHeaderMap& headers, uint8_t flags,
                 bool useLiveSurface) {
    std::shared_ptr<Request> request;
    uint32_t loadFlags = 0;
    {
        base::ScopedMutex lock(Widget::mutex());
        const bool sameHeaders = headers.size() == m_headers.size() &&
                                 std::equal(headers.begin(), headers.end(), m_headers.begin());
        if (url == m_url && flags == (m_flags & ~Failed) && sameHeaders &&
            ((m_flags & Failed) || m_surface || m_request))
            return;
        m_url = url;
        m_flags = flags;
        m_request.reset();
        m_resourceKey.reset();
        m_timing = NetworkTimings();
        m_headers = headers;
        m_width = 0;
        m_height = 0;
        if (url.empty()) {
            setSurface(nullptr, nullptr, ReportLoaded);
            return;
        }
        setSurface(nullptr, nullptr, 0);
        std::shared_ptr<ResourceResponse> cached = ResourceCache::instance()->findByUrl(url);
        if (cached && cached->type() == ResourceTypeSurface) {
            m_source = ResourceSourceMemory;
            onResponse(cached, useLiveSurface);
            return;
        }
        if (flags & Deferred) {
            tellWidget(0);
            return;
        }
        request = std::make_shared<Request>(url, flags, shared_from_this());
        for (const auto& header : m_headers) request->headers[header.first] = header.second;
        m_request = request;
        if (VelmarConfiguration::values.imageThreads != 0)
            loadFlags |= ResourceCache::CompleteOnNetworkThread;
        if (flags & Sync) loadFlags |= ResourceCache::Synchronous;
    }
    ResourceCache::instance()->load(request, loadFlags);
}

std::shared_ptr<Surface> Image::reloadIfPurged() {
    base::ScopedMutex lock(Widget::mutex());
    // A fetch or a decode job under way brings the picture: starting over
    // would drop the job and report the load again, from memory.
    if (!(m_flags & Failed) && !m_surface && !m_request && !m_job && !m_url.empty()) {
        const std::string url = m_url;
        const net::HttpHeaderMap headers = m_headers;
        load(url, headers, m_flags & Fast, false);
    }
    return m_surface;
}

int32_t Image::purge() {
    base::ScopedMutex lock(Widget::mutex());
    if (m_surface) return static_cast<int32_t>(m_surface->byteSize());
    return static_cast<int32_t>(int64_t(m_width) * m_height * 4);
}

void Image::onResponse(const std::shared_ptr<ResourceResponse>& response, bool useLiveSurface) {
    m_resourceKey = response->key;
    auto surfaceResponse = std::dynamic_pointer_cast<ResourceResponseSurface>(response);
    const bool fast = (m_flags & Fast) != 0;
    if (!surfaceResponse) {
        setSurface(response, nullptr, ReportLoaded | RememberFailure);
        return;
    }
    if (VelmarConfiguration::values.imageThreads == 0) {
        // Without decoding threads the completing thread decodes, so that
        // images still appear.
        setSurface(response,
                   surfaceResponse->surface(ResourceResponseSurface::Decode |
                                            (fast ? uint32_t(ResourceResponseSurface::Fast) : 0u)),
                   ReportLoaded | RememberFailure);
        return;
    }
    if (useLiveSurface) {
        if (std::shared_ptr<Surface> live =
                surfaceResponse->surface(fast ? uint32_t(ResourceResponseSurface::Fast) : 0u)) {
            setSurface(response, live, ReportLoaded | RememberFailure);
            return;
        }
    }
    if (m_request && (m_request->flags & Sync)) {
        setSurface(response,
                   surfaceResponse->surface(ResourceResponseSurface::Decode |
                                            (fast ? uint32_t(ResourceResponseSurface::Fast) : 0u)),
                   ReportLoaded | RememberFailure);
    } else if (m_flags & Lazy) {
        // The fetch is over: a later reloadIfPurged must not take the
        // image for one still loading.
        m_request.reset();
        const ResourceResponseSurface::Size size = surfaceResponse->imageSize(true);
        m_width = size.width;
        m_height = size.height;
        tellWidget(1);
    } else {
        // Likewise: while the job waits the image is decoding, not fetching,
        // and when no job can be posted a later reloadIfPurged starts over.
        m_request.reset();
        m_job = ImageLoadJob::start(shared_from_this(), response);
    }
}

void Image::setSurface(const std::shared_ptr<ResourceResponse>& response,
                       const std::shared_ptr<Surface>& surface, uint32_t flags) {
    base::ScopedMutex lock(Widget::mutex());
    m_request.reset();
    m_job.reset();
    bool remember = false;
    if (surface == m_surface) {
        if (surface) return;
        if (!(flags & RememberFailure)) {
            m_failedResponse.reset();
            m_flags &= ~Failed;
            return;
        }
        remember = true;
    } else {
        if (m_surface) {
            if (std::shared_ptr<Surface::Controller> controller = m_surface->controller()) {
                stopController();
                controller->removeListener(shared_from_this());
            }
        }
        m_surface = surface;
        remember = !surface && (flags & RememberFailure);
        if (surface) {
            if (std::shared_ptr<SurfaceCache> cache = SurfaceCache::imageCache()) cache->touch(surface);
            if (std::shared_ptr<Surface::Controller> controller = surface->controller()) {
                controller->addListener(shared_from_this());
                startController();
            }
            m_width = surface->getWidth();
            m_height = surface->getHeight();
        }
    }
    if (remember) {
        m_failedResponse = response;
        m_flags |= Failed;
    } else {
        m_failedResponse.reset();
        m_flags &= ~Failed;
    }
    tellWidget(static_cast<int32_t>(flags & ReportLoaded));
}

void Image::tellWidget(int32_t state) {
    if (std::shared_ptr<Widget> widget = m_widget.lock()) widget->imageChanged(shared_from_this(), state);
}

void Image::startController() {
    if (m_controllerStarted || !m_surface) return;
    std::shared_ptr<Surface::Controller> controller = m_surface->controller();
    if (!controller) return;
    m_controllerStarted = true;
    controller->start();
}

void Image::stopController() {
    if (!m_controllerStarted) return;
    m_controllerStarted = false;
    if (m_surface) {
        if (std::shared_ptr<Surface::Controller> controller = m_surface->controller()) controller->stop();
    }
}

bool Image::frameChanged(const Rect&) {
    base::ScopedMutex lock(Widget::mutex());
    std::shared_ptr<Widget> widget = m_widget.lock();
    if (!m_controllerStarted || !widget) return false;
    widget->needsRenderRect(Rect());
    return true;
}

int32_t Image::loadState() {
    base::ScopedMutex lock(Widget::mutex());
    if (m_request) return 1;
    if (m_job && m_job->imageAlive()) return m_job->isRunning() ? 2 : 3;
    return 0;
}

void Image::startLoading() {
    ImageLoadJob::setLoadingEnabled(true);
}

void Image::stopLoading() {
    ImageLoadJob::setLoadingEnabled(false);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
