#ifndef QUORVEX_VELMAR_SURFACEDECODER_H
#define QUORVEX_VELMAR_SURFACEDECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "Surface.h"
#include "Variant.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// Turns image bytes into surfaces and surfaces into image files. Each
// format has one subclass; a decoder recognises its format by the bytes
// themselves and declines anything else, so callers walk the process-wide
// registry instead of choosing a decoder by name or type. Decoders keep no
// state between calls: any thread may use any decoder at any time.
class SurfaceDecoder : public std::enable_shared_from_this<SurfaceDecoder> {
public:
    struct Size {
        int32_t width = 0;
        int32_t height = 0;
    };
    // What the caller asks for and what the decoder hands back.
    struct DecodeRequest {
        // 0: only the size; anything else: a new surface.
        int32_t mode = 1;
        // The surface is made with Surface::FastDecode as well.
        bool fast = false;
        std::shared_ptr<Surface> surface;  // mode != 0
        Size size;                         // mode 0
    };
    // Receives encoded bytes; 0 means they were not taken.
    using WriteCallback = int (*)(const void* bytes, size_t count, void* user);
    using List = std::vector<std::shared_ptr<SurfaceDecoder>>;

    virtual ~SurfaceDecoder();

    // True when the data is this decoder's format and the request was met.
    virtual bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) = 0;
    // True when a complete image went out through the callback.
    virtual bool encodeSurface(const std::shared_ptr<Surface>& surface, WriteCallback callback,
                               void* user) = 0;
    // Writes path + "." + the first extension; a failed encode leaves no
    // file. An existing file of that name is kept as ".bak".
    virtual bool writeFile(const std::shared_ptr<Surface>& surface, const std::string& path);
    // Lower-case, without the dot.
    virtual std::vector<std::string> extensions() = 0;
    // "name", "compiled", "runtime"; null for a decoder without a library.
    virtual base::Variant libraryInfo();

    // The registry, made empty on first use. Filled once while the UI
    // application is built, read-only afterwards.
    static List& decoders();
    // Makes a decoder and appends it to the registry.
    template <class T, class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        std::shared_ptr<T> decoder = std::make_shared<T>(std::forward<Args>(args)...);
        decoders().push_back(decoder);
        return decoder;
    }
    // The application's decoders in their fixed order: PNG encoder,
    // platform (unless left out), JPEG, PNG decoder, MNG, WebP.
    static void createDecoders(bool platformDecoders);
    // Drops the registry; a later decoders() starts an empty one.
    static void cleanup();

    // The first decoder that takes the data fills the request.
    static bool decodeData(const List& decoders, const std::shared_ptr<base::DataBuffer>& data,
                           DecodeRequest& request);
    // 0x0 when no decoder knows the data.
    static Size imageSize(const List& decoders, const std::shared_ptr<base::DataBuffer>& data);
    // A whole image file from the first decoder that encodes; empty when
    // none does.
    static std::vector<uint8_t> encode(const List& decoders, const std::shared_ptr<Surface>& surface);
    // Writes the surface on the animation thread through the first decoder
    // that manages; false when nothing was posted.
    static bool postWrite(const List& decoders, const std::shared_ptr<Surface>& surface,
                          const std::string& path);
    static std::vector<base::Variant> libraryInfos(const List& decoders);
    static std::vector<std::string> allExtensions(const List& decoders);

    // Images larger than a texture, or than this many bytes of pixels, are
    // refused before anything is allocated for them.
    static constexpr uint64_t kMaxImageBytes = 64ull << 20;
    // The side limit: that of the surfaces (the GL's maximum texture size,
    // 8192 before a context has asked it).
    static int32_t maxImageSide();
    // Whether an image of that size may be decoded; a refusal is logged
    // with the format's name.
    static bool acceptSize(const char* format, int64_t width, int64_t height);
    // A surface for a decoded image: from the application's image surface
    // cache when there is one, else made directly; none when not valid.
    static std::shared_ptr<Surface> createSurfaceFor(int32_t width, int32_t height, uint32_t flags);

    // Where a decode writes its pixels, asked for once the size is known.
    class Target {
    public:
        virtual ~Target() = default;
        // flags: Surface::Flag of the image (alpha); false without memory.
        virtual bool open(int32_t width, int32_t height, uint32_t flags) = 0;

        uint8_t* pixels = nullptr;
        uint32_t format = 0;
        size_t stride = 0;
    };
    // A new surface from createSurfaceFor, locked for writing until the
    // target goes; a fast request's surfaces are marked as such.
    class SurfaceTarget : public Target {
    public:
        explicit SurfaceTarget(bool fast) : m_fast(fast) {}
        bool open(int32_t width, int32_t height, uint32_t flags) override;

        std::shared_ptr<Surface> surface;
        std::unique_ptr<Surface::PixelLock> lock;

    private:
        const bool m_fast;
    };

    // Rows packed into the caller's memory in the given format, 3 or 4
    // bytes a pixel (tests, fuzzing and benchmarks).
    class MemoryTarget : public Target {
    public:
        MemoryTarget(uint32_t format, std::vector<uint8_t>& memory) : m_memory(memory) {
            this->format = format;
        }
        bool open(int32_t width, int32_t height, uint32_t flags) override;

    private:
        std::vector<uint8_t>& m_memory;
    };

protected:
    SurfaceDecoder() = default;
};

// The graphics layer's own decoders; on this TV there are none, so it
// never takes data, never writes and lists no extension.
class PlatformSurfaceDecoder : public SurfaceDecoder {
public:
    bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) override;
    bool encodeSurface(const std::shared_ptr<Surface>& surface, WriteCallback callback, void* user) override;
    bool writeFile(const std::shared_ptr<Surface>& surface, const std::string& path) override;
    std::vector<std::string> extensions() override;
};

// Writes a surface to a file on the animation thread; holds the surface
// until it ran and the decoders weakly.
class SurfaceDecoderWriteEvent : public VelmarEvent {
public:
    SurfaceDecoderWriteEvent(const std::shared_ptr<Surface>& surface, const std::string& path,
                             const SurfaceDecoder::List& decoders);
    void run() override;
    std::string describe() const override;

    const std::shared_ptr<Surface> surface;
    const std::string path;
    const std::vector<std::weak_ptr<SurfaceDecoder>> decoders;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
