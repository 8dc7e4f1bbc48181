#ifndef QUORVEX_VELMAR_IMAGE_H
#define QUORVEX_VELMAR_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "NetworkRequest.h"
#include "Rect.h"
#include "ResourceRequest.h"
#include "SurfaceController.h"

namespace quorvex {
namespace application {
namespace velmar {

class ImageLoadJob;
class ResourceResponse;
class Surface;
class Widget;

// One of a widget's two pictures (background or foreground): its URL and
// request headers, alignment and source rectangle; it fetches through the
// resource cache, has the bytes decoded on the image-decoding pool, keeps
// the surface and drives its animation while it shows it. Every field is
// guarded by the widget mutex.
class Image : public Surface::Controller::Listener, public std::enable_shared_from_this<Image> {
public:
    enum Role : int32_t { Background = 0, Foreground = 1 };
    enum Flags : uint8_t { Lazy = 1, Deferred = 2, Sync = 4, Failed = 8, Fast = 16 };
    enum Alignment : uint8_t { Center = 1, End = 2, Tile = 4, Stretch = 8, AspectBit = 16, Aspect = 24 };
    enum SurfaceFlags : uint32_t { ReportLoaded = 1, RememberFailure = 2 };
    static constexpr int32_t kUnset = INT32_MAX;

    // The fetch of an image's picture.
    class Request : public ResourceRequest {
    public:
        Request(const std::string& url, uint32_t flags, const std::weak_ptr<Image>& image);
        ResourceType type() const override { return ResourceTypeSurface; }
        void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) override;

        const uint32_t flags;
        const std::weak_ptr<Image> image;
    };

    struct Size {
        int32_t width = 0;
        int32_t height = 0;
    };

    Image(const std::weak_ptr<Widget>& widget, int32_t role);
    ~Image() override;

    int32_t getWidth();
    int32_t getHeight();
    std::shared_ptr<Surface> surface();
    bool hasAlpha();
    bool isControllerStarted();
    uint8_t getFlags();
    std::string getUrl();
    base::DataBuffer getResourceKey();
    uint8_t horizontalAlignment();
    uint8_t verticalAlignment();
    ResourceSource getSource();
    int64_t getBytes();
    // The times of the network load that gave the picture (not valid for
    // other sources).
    NetworkTimings getTiming();
    std::shared_ptr<ResourceResponse> getFailedResponse();
    // The widget showing the image; none once it is gone.
    std::shared_ptr<Widget> widget() const { return m_widget.lock(); }

    Rect getSourceRect();
    Size getSize();
    Rect drawRect(const Rect& content);

    void setSourceRect(const Rect& rect);
    void setHorizontalAlignment(uint8_t value);
    void setVerticalAlignment(uint8_t value);

    void load(const std::string& url, const net::HttpHeaderMap& headers, uint8_t flags, bool useLiveSurface);
    std::shared_ptr<Surface> reloadIfPurged();
    int32_t purge();
    void setSurface(const std::shared_ptr<ResourceResponse>& response,
                    const std::shared_ptr<Surface>& surface, uint32_t flags);
    bool frameChanged(const Rect& rect) override;
    // 1 request pending, 2 decode running, 3 decode waiting, 0 otherwise.
    int32_t loadState();

    static void startLoading();
    static void stopLoading();

private:
    friend class ImageLoadJob;
    void onResponse(const std::shared_ptr<ResourceResponse>& response, bool useLiveSurface);
    void setAlignment(uint8_t& field, uint8_t value);
    void startController();
    void stopController();
    void tellWidget(int32_t state);

    const int32_t m_role;
    std::string m_url;
    base::DataBuffer m_resourceKey;
    uint8_t m_flags = 0;
    uint8_t m_horizontalAlignment = 0;
    uint8_t m_verticalAlignment = 0;
    bool m_controllerStarted = false;
    net::HttpHeaderMap m_headers;
    const std::weak_ptr<Widget> m_widget;
    Rect m_sourceRect{0, 0, kUnset, kUnset};
    std::shared_ptr<Request> m_request;
    std::shared_ptr<Surface> m_surface;
    std::shared_ptr<ImageLoadJob> m_job;
    int32_t m_width = 0;
    int32_t m_height = 0;
    NetworkTimings m_timing;
    int64_t m_bytes = 0;
    ResourceSource m_source = ResourceSourceNone;
    std::shared_ptr<ResourceResponse> m_failedResponse;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
