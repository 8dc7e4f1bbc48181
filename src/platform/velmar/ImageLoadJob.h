#ifndef QUORVEX_VELMAR_IMAGELOADJOB_H
#define QUORVEX_VELMAR_IMAGELOADJOB_H

#include <atomic>
#include <memory>
#include <string>

#include "ThreadPool.h"

namespace quorvex {
namespace application {
namespace velmar {

class Image;
class ResourceResponse;

// Decodes one image's response on the "VELMAR_IMAGE_DECODER" pool. The
// image holds its job only for identity: a job that is no longer its
// image's own (a new load, a purge, loading stopped) does nothing.
class ImageLoadJob : public base::ThreadPoolJob, public std::enable_shared_from_this<ImageLoadJob> {
public:
    ImageLoadJob(const std::weak_ptr<Image>& image, const std::shared_ptr<ResourceResponse>& response);

    // Posts a job for the image; none while loading is stopped or when the
    // pool refuses it.
    static std::shared_ptr<ImageLoadJob> start(const std::shared_ptr<Image>& image,
                                               const std::shared_ptr<ResourceResponse>& response);
    void run();
    // The pool dropped the job unrun: the image forgets it.
    void dropped();
    void execute() override { run(); }
    std::string description() const override;
    bool isRunning() const { return running.load(); }
    // The image has gone or the job is not its own any more.
    bool imageAlive() const { return !image.expired(); }

    const std::weak_ptr<Image> image;
    const std::shared_ptr<ResourceResponse> response;
    std::atomic<bool> running{false};

    // Loading switched on and off by the application; the pool goes away
    // with stopLoading.
    static void setLoadingEnabled(bool enabled);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
