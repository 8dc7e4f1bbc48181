#include "QvrxIsoMediaFile.h"

#include <algorithm>
#include <new>

#include "AseConfig.h"

namespace quorvex {
namespace ase {

using namespace containerlib::mp4parser;

namespace {
constexpr uint64_t MAX_FRAGMENT_SIZE = 0xFFFFFFFFull;
// After the index box header, through the 'tfra' entry count (with room for
// 64-bit sizes of the track index and 'tfra' boxes).
constexpr size_t INDEX_HEADER_BYTES = 76;
// The smallest index box that holds an index: its 'uuid' header (24 bytes),
// the track index box's header, version and timescale (36) and an empty
// 'tfra' (24).
constexpr uint64_t MIN_INDEX_BOX_BYTES = 84;

bool s_qvrxLogEnabled = true;
ConfigLogger s_qvrxLogger("quorvex::ase::QvrxIsoMediaFile", s_qvrxLogEnabled);
}  // namespace

// Claims any file not claimed before and requires both vendor boxes.
class QvrxIsoMediaFile::QvrxBrandHandler : public IsoMediaFile::BrandHandler {
public:
    explicit QvrxBrandHandler(QvrxIsoMediaFile& file) : m_file(file) {}
    int handleBrand(const std::shared_ptr<IsoMediaFile>&, bool& claimed) override {
        if (claimed) return 0;
        m_file.addUuidBoxHandlerFactory(extendedType(boxuuid::QUORVEX_INDEX), m_file.m_factory.get());
        m_file.requireUuidBox(extendedType(boxuuid::QUORVEX_HEADER));
        m_file.requireUuidBox(extendedType(boxuuid::QUORVEX_INDEX));
        claimed = true;
        m_file.m_vendorIndexExpected = true;
        return 0;
    }

private:
    QvrxIsoMediaFile& m_file;
};

class QvrxIsoMediaFile::QvrxBoxHandlerFactory : public IsoMediaFile::BoxHandlerFactory {
public:
    explicit QvrxBoxHandlerFactory(QvrxIsoMediaFile& file) : m_file(file) {}
    std::shared_ptr<BoxHandler> createHandler(const IsoBoxReader& reader) override {
        if (reader.isExtendedType(boxuuid::QUORVEX_HEADER))
            return std::make_shared<QvrxHeaderBoxHandler>(m_file);
        if (reader.isExtendedType(boxuuid::QUORVEX_INDEX)) return std::make_shared<QvrxIndexBoxHandler>();
        return nullptr;
    }

private:
    QvrxIsoMediaFile& m_file;
};

QvrxIsoMediaFile::QvrxIsoMediaFile(const std::shared_ptr<ManifestStream>& stream)
    : DashIsoMediaFile(stream),
      m_brandHandler(new (std::nothrow) QvrxBrandHandler(*this)),
      m_factory(new (std::nothrow) QvrxBoxHandlerFactory(*this)) {
    if (m_brandHandler) addAnyBrandHandler(m_brandHandler.get());
    if (m_factory) addUuidBoxHandlerFactory(extendedType(boxuuid::QUORVEX_HEADER), m_factory.get());
}

QvrxIsoMediaFile::~QvrxIsoMediaFile() = default;

int QvrxIsoMediaFile::create(const std::shared_ptr<IAseConfigParameter>& config,
                             const std::shared_ptr<ManifestStream>& stream,
                             std::shared_ptr<IMediaFile>& out) {
    return createFile<QvrxIsoMediaFile>(config, stream, out);
}

int QvrxIsoMediaFile::readHeaderBox(const IsoBoxReader& reader) {
    if (!reader.isComplete()) return MF_NEEDS_WHOLE_BOX;
    IsoBoxReader box = reader.enterBox();
    IsoBoxReader::HeaderBoxFields fields;
    if (!box.readFullBoxHeader() || !box.readHeaderBoxFields(fields) || fields.timescale == 0)
        return MF_MALFORMED;
    // The file holds the header box itself; a duration of all ones is the
    // unknown one, which the file may still learn from its movie box.
    const uint64_t headerEnd = reader.boxFileOffset() + reader.boxSize();
    if (fields.fileSize < headerEnd) return MF_MALFORMED;
    setFileSize(fields.fileSize);
    if (fields.duration != ~uint64_t(0)) setDuration(TimeValue(fields.duration, fields.timescale));
    if (!indexFitsFile()) return MF_MALFORMED;
    uuidBoxFound(extendedType(boxuuid::QUORVEX_HEADER));
    if (box.version() == 0) return 0;
    m_indexOffset = fields.indexOffset;
    m_indexSize = fields.indexSize;
    uuidBoxFound(extendedType(boxuuid::QUORVEX_INDEX));
    if (m_vendorIndexExpected) {
        // The index lies behind this box (the walker has passed everything
        // before it), is large enough to hold an index and ends inside the
        // file; any other range would never lead to an index.
        const uint64_t size = fileSize();
        if (m_indexSize < MIN_INDEX_BOX_BYTES || m_indexOffset < headerEnd || m_indexOffset > size ||
            m_indexSize > size - m_indexOffset)
            return MF_MALFORMED;
        addWantedRange(static_cast<int64_t>(m_indexOffset),
                       static_cast<int64_t>(m_indexOffset + m_indexSize - 1));
    }
    return 0;
}

int QvrxIndexBoxHandler::readIndexHeader() {
    if (!m_reader.readBoxHeader() || !m_reader.isExtendedType(boxuuid::QUORVEX_TRACK_INDEX))
        return MF_MALFORMED;
    IsoBoxReader trackIndex = m_reader.enterBox();
    if (!trackIndex.readTrackIndexHeader(m_timescale) || m_timescale == 0) return MF_MALFORMED;
    if (!trackIndex.readBoxHeader() || trackIndex.boxType() != boxtype::TFRA) return MF_MALFORMED;
    m_tfra = TfraReader(trackIndex.enterBox());
    if (!m_tfra.readTfraHeader()) return MF_MALFORMED;
    // Where the 'tfra' ends in the box buffer (or beyond it, when it claims
    // more than the index holds).
    const uint64_t tfraEnd = (trackIndex.boxStart() - m_buffer->data) + trackIndex.boxSize();
    m_tfraEnd = tfraEnd < m_buffer->size ? static_cast<uint32_t>(tfraEnd) : m_buffer->size;
    m_state = ENTRIES;
    return 0;
}

int QvrxIndexBoxHandler::finish() {
    // The last fragment runs to the end of the file and of its duration,
    // which the file must know and which must lie past the last entry.
    const TimeValue last(m_previousTime, m_timescale);
    const TimeValue& duration = m_file->duration();
    const uint64_t fileSize = m_file->fileSize();
    if (fileSize <= m_previousOffset || fileSize - m_previousOffset > MAX_FRAGMENT_SIZE ||
        !m_file->hasDuration() || !duration.isValid() || duration < last ||
        !m_file->addFragment(duration - last, static_cast<uint32_t>(fileSize - m_previousOffset)))
        return MF_MALFORMED;
    m_file->setIndexComplete();
    m_state = DONE;
    return 0;
}

int QvrxIndexBoxHandler::parseBuffer() {
    if (!followBuffer(m_reader, m_state == NOTHING_READ)) return MF_MALFORMED;
    if (m_state == NOTHING_READ) m_state = HEADER_READ;
    if (m_state == HEADER_READ) {
        // The whole box at hand will do for an index shorter than that.
        if (m_reader.available() < INDEX_HEADER_BYTES && !bufferFull()) return 0;
        if (const int result = readIndexHeader()) return result;
    }
    if (m_state != ENTRIES) return 0;
    m_tfra.setEnd(m_buffer->data + std::min(m_buffer->end, m_tfraEnd));
    while (m_tfra.hasEntries() && m_tfra.entryAvailable()) {
        uint64_t time = 0, offset = 0;
        if (!m_tfra.readTfraEntry(time, offset)) return MF_MALFORMED;
        if ((!m_first && time <= m_previousTime) || offset <= m_previousOffset ||
            offset - m_previousOffset > MAX_FRAGMENT_SIZE)
            return MF_MALFORMED;
        if (!m_file->addFragment(TimeValue(time - m_previousTime, m_timescale),
                                 static_cast<uint32_t>(offset - m_previousOffset)))
            return MF_MALFORMED;
        m_previousTime = time;
        m_previousOffset = offset;
        m_first = false;
    }
    m_file->setIndexEnd(TimeValue(m_previousTime, m_timescale));
    if (m_tfra.hasEntries()) return bufferFull() ? MF_MALFORMED : 0;
    return finish();
}

}  // namespace ase
}  // namespace quorvex
