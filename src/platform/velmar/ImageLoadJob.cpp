#include "ImageLoadJob.h"

#include "Image.h"
#include "Mutex.h"
#include "MutexRank.h"
#include "ResourceResponse.h"
#include "Thread.h"
#include "VelmarConfiguration.h"
#include "Widget.h"

extern quorvex::base::ThreadConfig THREAD_VELMAR_IMAGE_DECODER;

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct Loading {
    base::Mutex mutex{MutexRank_ImageLoadMutex, "ImageLoadMutex"};
    bool enabled = false;
    std::shared_ptr<base::ThreadPool> pool;
};

Loading& loading() {
    static Loading* state = new Loading();
    return *state;
}

// What the pool owns: it destroys queued jobs unrun at shutdown or when it
// refuses them, and the image must then forget the job so that a later
// reload tries again.
class PooledImageJob : public base::ThreadPoolJob {
public:
    explicit PooledImageJob(const std::shared_ptr<ImageLoadJob>& job) : m_job(job) {}
    ~PooledImageJob() override {
        if (!m_ran) m_job->dropped();
    }
    void execute() override {
        m_ran = true;
        m_job->run();
    }
    std::string description() const override { return m_job->description(); }

private:
    std::shared_ptr<ImageLoadJob> m_job;
    bool m_ran = false;
};

}  // namespace

ImageLoadJob::ImageLoadJob(const std::weak_ptr<Image>& owner, const std::shared_ptr<ResourceResponse>& answer)
    : image(owner), response(answer) {}

std::string ImageLoadJob::description() const {
    base::ScopedMutex lock(response->mutex);
    return response->finalUrl;
}

std::shared_ptr<ImageLoadJob> ImageLoadJob::start(const std::shared_ptr<Image>& owner,
                                                  const std::shared_ptr<ResourceResponse>& answer) {
    Loading& state = loading();
    base::ScopedMutex lock(state.mutex);
    if (!state.enabled) return nullptr;
    if (!state.pool) {
        state.pool = std::make_shared<base::ThreadPool>();
        state.pool->init(VelmarConfiguration::values.imageThreads, &THREAD_VELMAR_IMAGE_DECODER, 1,
                         base::Time(60000));
    }
    auto job = std::make_shared<ImageLoadJob>(owner, answer);
    // The image takes the job as its own before the pool can run or drop it.
    owner->m_job = job;
    state.pool->post(new PooledImageJob(job));
    return owner->m_job;
}

void ImageLoadJob::dropped() {
    std::shared_ptr<Image> owner = image.lock();
    if (!owner) return;
    base::ScopedMutex lock(Widget::mutex());
    if (owner->m_job.get() == this) owner->m_job.reset();
}

void ImageLoadJob::run() {
    running = true;
    std::shared_ptr<Image> owner = image.lock();
    if (!owner) {
        running = false;
        return;
    }
    uint8_t flags;
    {
        base::ScopedMutex lock(Widget::mutex());
        if (owner->m_job.get() != this) {
            running = false;
            return;
        }
        flags = owner->m_flags;
    }
    auto surfaceResponse = std::dynamic_pointer_cast<ResourceResponseSurface>(response);
    std::shared_ptr<Surface> surface;
    if (surfaceResponse) {
        surface =
            surfaceResponse->surface(ResourceResponseSurface::Decode |
                                     ((flags & Image::Fast) ? uint32_t(ResourceResponseSurface::Fast) : 0u));
    }
    {
        base::ScopedMutex lock(Widget::mutex());
        if (owner->m_job.get() == this) {
            owner->m_job.reset();
            owner->setSurface(response, surface, Image::ReportLoaded | Image::RememberFailure);
        }
    }
    running = false;
}

void ImageLoadJob::setLoadingEnabled(bool enabled) {
    Loading& state = loading();
    std::shared_ptr<base::ThreadPool> pool;
    {
        base::ScopedMutex lock(state.mutex);
        state.enabled = enabled;
        if (!enabled) pool = std::move(state.pool);
    }
    if (pool) pool->shutdown();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
