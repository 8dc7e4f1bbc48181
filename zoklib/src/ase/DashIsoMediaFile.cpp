#include "DashIsoMediaFile.h"

#include <new>

namespace quorvex {
namespace ase {

using namespace containerlib::mp4parser;

// Claims a file whose brands name 'dash' and requires its 'sidx'.
class DashIsoMediaFile::DashBrandHandler : public IsoMediaFile::BrandHandler {
public:
    explicit DashBrandHandler(DashIsoMediaFile& file) : m_file(file) {}
    int handleBrand(const std::shared_ptr<IsoMediaFile>&, bool& claimed) override {
        if (claimed) return 0;
        m_file.addBoxHandlerFactory(boxtype::SIDX, m_file.m_sidxFactory.get());
        m_file.requireBox(boxtype::SIDX);
        claimed = true;
        return 0;
    }

private:
    DashIsoMediaFile& m_file;
};

class DashIsoMediaFile::SidxBoxHandlerFactory : public IsoMediaFile::BoxHandlerFactory {
public:
    std::shared_ptr<BoxHandler> createHandler(const IsoBoxReader&) override {
        return std::make_shared<SidxBoxHandler>();
    }
};

DashIsoMediaFile::DashIsoMediaFile(const std::shared_ptr<ManifestStream>& stream)
    : IsoMediaFile(stream),
      m_brandHandler(new (std::nothrow) DashBrandHandler(*this)),
      m_sidxFactory(new (std::nothrow) SidxBoxHandlerFactory) {
    if (m_brandHandler) addBrandHandler(boxtype::DASH, m_brandHandler.get());
}

DashIsoMediaFile::~DashIsoMediaFile() = default;

int DashIsoMediaFile::create(const std::shared_ptr<IAseConfigParameter>& config,
                             const std::shared_ptr<ManifestStream>& stream,
                             std::shared_ptr<IMediaFile>& out) {
    return createFile<DashIsoMediaFile>(config, stream, out);
}

int SidxBoxHandler::parseBuffer() {
    if (!followBuffer(m_reader, m_state == NOTHING_READ)) return MF_MALFORMED;
    if (m_state == NOTHING_READ) m_state = HEADER_READ;
    if (m_state == HEADER_READ) {
        // A version 0 index header takes 24 bytes, so a box without
        // references holds fewer than 32: the whole box at hand will do.
        if (m_reader.available() < 32 && !bufferFull()) return 0;
        if (!m_reader.readSegmentIndex(m_index) || m_index.timescale == 0) return MF_MALFORMED;
        // The first fragment must start inside the signed offsets (and
        // inside the file, when its size is known).
        const uint64_t afterBox = m_boxOffset + m_reader.boxSize();
        if (m_index.firstOffset > static_cast<uint64_t>(INT64_MAX) - afterBox) return MF_MALFORMED;
        m_file->setFirstFragmentOffset(static_cast<int64_t>(afterBox + m_index.firstOffset));
        if (!m_file->indexFitsFile()) return MF_MALFORMED;
        m_file->setIndexStart(TimeValue(0, m_index.timescale));
        m_total = 0;
        m_state = REFERENCES;
    }
    if (m_state == REFERENCES) {
        IsoBoxReader::SegmentReference reference;
        while (m_reader.referencesLeft() && m_reader.available() >= 12) {
            if (!m_reader.readSegmentReference(reference)) return MF_MALFORMED;
            if (reference.referenceType == 1 || reference.startsWithSap == 0) return MF_MALFORMED;
            // Fragments that reach past the end of the file are no index of it.
            if (!m_file->addFragment(TimeValue(reference.subsegmentDuration, m_index.timescale),
                                     reference.referencedSize))
                return MF_MALFORMED;
            m_total += reference.subsegmentDuration;
        }
        m_file->setIndexEnd(TimeValue(m_total, m_index.timescale));
        if (!m_reader.referencesLeft()) {
            m_file->setIndexComplete();
            m_state = DONE;
        } else if (bufferFull()) {
            // The box ended before its references did.
            return MF_MALFORMED;
        }
    }
    return 0;
}

}  // namespace ase
}  // namespace quorvex
