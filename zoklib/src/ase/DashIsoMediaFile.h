#ifndef QUORVEX_ASE_DASHISOMEDIAFILE_H
#define QUORVEX_ASE_DASHISOMEDIAFILE_H

#include <memory>

#include "IsoMediaFile.h"

namespace quorvex {
namespace ase {

// A file with the 'dash' brand: its segment index ('sidx') gives the
// fragment list, one reference per movie fragment.
class DashIsoMediaFile : public IsoMediaFile {
public:
    static int create(const std::shared_ptr<IAseConfigParameter>& config,
                      const std::shared_ptr<ManifestStream>& stream, std::shared_ptr<IMediaFile>& out);
    ~DashIsoMediaFile() override;

protected:
    explicit DashIsoMediaFile(const std::shared_ptr<ManifestStream>& stream);
    // The handlers of this class and of its derived ones exist.
    virtual bool handlersPresent() const { return m_brandHandler && m_sidxFactory; }
    // Construction done in a shared pointer, init run, handlers checked.
    template <typename File>
    static int createFile(const std::shared_ptr<IAseConfigParameter>& config,
                          const std::shared_ptr<ManifestStream>& stream, std::shared_ptr<IMediaFile>& out) {
        std::shared_ptr<File> file(new (std::nothrow) File(stream));
        if (!file) return MF_NOT_CREATED;
        if (const int result = file->init(*config)) return result;
        if (!file->handlersPresent()) return MF_NOT_CREATED;
        out = file;
        return 0;
    }

private:
    class DashBrandHandler;
    class SidxBoxHandlerFactory;

    std::unique_ptr<BrandHandler> m_brandHandler;
    std::unique_ptr<BoxHandlerFactory> m_sidxFactory;
};

// Reads the 'sidx' box as its bytes arrive and publishes one fragment per
// reference; the index spans from time 0 to the sum of the durations.
class SidxBoxHandler : public IsoMediaFile::BufferedBoxHandler {
public:
    int parseBuffer() override;

private:
    enum State { NOTHING_READ = 0, HEADER_READ = 1, REFERENCES = 2, DONE = 3 };

    State m_state = NOTHING_READ;
    IsoBoxReader m_reader = IsoBoxReader(nullptr, nullptr, 0);
    IsoBoxReader::SegmentIndex m_index;
    uint64_t m_total = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
