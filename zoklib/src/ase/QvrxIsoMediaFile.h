#ifndef QUORVEX_ASE_QVRXISOMEDIAFILE_H
#define QUORVEX_ASE_QVRXISOMEDIAFILE_H

#include <cstdint>
#include <memory>

#include "DashIsoMediaFile.h"

namespace quorvex {
namespace ase {

// The service's own files: a vendor header box (file size, duration, and in
// versions other than 0 where the index lies) and a vendor index box whose
// 'tfra' lists every movie fragment. A file with the 'dash' brand is indexed
// through its 'sidx' instead. What the factory table creates.
class QvrxIsoMediaFile : public DashIsoMediaFile {
public:
    static int create(const std::shared_ptr<IAseConfigParameter>& config,
                      const std::shared_ptr<ManifestStream>& stream, std::shared_ptr<IMediaFile>& out);
    ~QvrxIsoMediaFile() override;

    // The header box, read in one piece: MF_NEEDS_WHOLE_BOX while incomplete.
    int readHeaderBox(const IsoBoxReader& reader);

protected:
    explicit QvrxIsoMediaFile(const std::shared_ptr<ManifestStream>& stream);
    bool handlersPresent() const override {
        return DashIsoMediaFile::handlersPresent() && m_brandHandler && m_factory;
    }

private:
    friend class DashIsoMediaFile;
    class QvrxBrandHandler;
    class QvrxBoxHandlerFactory;

    std::unique_ptr<BrandHandler> m_brandHandler;
    std::unique_ptr<BoxHandlerFactory> m_factory;
    uint64_t m_indexOffset = 0;
    uint32_t m_indexSize = 0;
    bool m_vendorIndexExpected = false;
};

// Hands the complete header box to its file.
class QvrxHeaderBoxHandler : public IsoMediaFile::BoxHandler {
public:
    explicit QvrxHeaderBoxHandler(QvrxIsoMediaFile& file) : m_file(file) {}
    int handleBoxStart(const std::shared_ptr<IsoMediaFile>&, const IsoBoxReader& reader) override {
        return m_file.readHeaderBox(reader);
    }
    int handleBoxData(const uint8_t*, uint32_t) override { return 0; }

private:
    QvrxIsoMediaFile& m_file;
};

// Reads the index box's first track index and its 'tfra' as the bytes
// arrive: one fragment per entry, each from one entry's offset and time to
// the next, the first from byte 0 and time 0 (the header bytes), and a last
// one to the end of the file and of its duration. Entries must rise
// strictly; a fragment must fit 32 bits; the file size must be known.
class QvrxIndexBoxHandler : public IsoMediaFile::BufferedBoxHandler {
public:
    int parseBuffer() override;

private:
    enum State { NOTHING_READ = 0, HEADER_READ = 1, ENTRIES = 3, DONE = 4 };

    int readIndexHeader();
    int finish();

    State m_state = NOTHING_READ;
    IsoBoxReader m_reader = IsoBoxReader(nullptr, nullptr, 0);
    TfraReader m_tfra = TfraReader(nullptr, nullptr, 0);
    uint32_t m_tfraEnd = 0;
    uint64_t m_timescale = 0;
    uint64_t m_previousTime = 0;
    uint64_t m_previousOffset = 0;
    bool m_first = true;
};

}  // namespace ase
}  // namespace quorvex

#endif
