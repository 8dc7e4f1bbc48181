#include "IsoMediaFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "AseConfig.h"
#include "IsoMediaFileRequest.h"
#include "Log.h"

namespace quorvex {
namespace ase {

using namespace containerlib::mp4parser;

namespace {
constexpr uint64_t MAX_BOX_SIZE = 0xA00000;      // 10 MiB
constexpr uint64_t MAX_HANDLED_SIZE = 0x100000;  // 1 MiB

bool s_isoLogEnabled = true;
ConfigLogger s_isoLogger("IsoMediaFile", s_isoLogEnabled);
}  // namespace

IsoMediaFile::BoxHandler::~BoxHandler() = default;
IsoMediaFile::BoxHandlerFactory::~BoxHandlerFactory() = default;
IsoMediaFile::BrandHandler::~BrandHandler() = default;

IsoMediaFile::IsoMediaFile(const std::shared_ptr<ManifestStream>& stream)
    : m_stream(stream), m_fragments(std::make_shared<MediaFragmentList>()) {
    addBoxHandlerFactory(boxtype::FTYP, &IsoBoxHandlerFactory::instance());
    addBoxHandlerFactory(boxtype::MOOV, &IsoBoxHandlerFactory::instance());
    requireBox(boxtype::FTYP);
    requireBox(boxtype::MOOV);
}

IsoMediaFile::~IsoMediaFile() = default;

int IsoMediaFile::init(const IAseConfigParameter& config) {
    m_initialRequestSize = 4096;
    const std::string size = config.getParameter("initialFileRequestSize");
    if (!size.empty()) {
        std::istringstream in(size);
        uint64_t value = 0;
        if (in >> value) m_initialRequestSize = value;
    }
    m_parseMovieBox = getConfigBool(config, "aseParseMoovBox", true);
    return 0;
}

void IsoMediaFile::logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? length : 0, '\0');
    vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    base::Log::error(TRACE_STREAMINGMANAGER, "%s: %s", "IsoMediaFile", text.c_str());
}

IsoMediaFile::ExtendedType IsoMediaFile::extendedType(const UuidBytes& uuid) {
    uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) {
        high = high << 8 | uuid[i];
        low = low << 8 | uuid[8 + i];
    }
    return {high, low};
}

void IsoMediaFile::boxFound(uint32_t type) {
    const auto found = std::find(m_requiredTypes.begin(), m_requiredTypes.end(), type);
    if (found != m_requiredTypes.end()) m_requiredTypes.erase(found);
}

void IsoMediaFile::uuidBoxFound(const ExtendedType& type) {
    const auto found = std::find(m_requiredUuids.begin(), m_requiredUuids.end(), type);
    if (found != m_requiredUuids.end()) m_requiredUuids.erase(found);
}

std::shared_ptr<IsoMediaFile::BoxHandler> IsoMediaFile::findBoxHandler(const IsoBoxReader& reader) {
    if (reader.boxType() == boxtype::UUID) {
        const ExtendedType type(reader.extendedHigh(), reader.extendedLow());
        for (const auto& entry : m_uuidFactories)
            if (entry.first == type) return entry.second->createHandler(reader);
        return nullptr;
    }
    for (const auto& entry : m_typeFactories)
        if (entry.first == reader.boxType()) return entry.second->createHandler(reader);
    return nullptr;
}

int IsoMediaFile::dispatchBrands(uint32_t majorBrand, const std::vector<uint32_t>& compatibleBrands) {
    bool claimed = false;
    const auto self = shared_from_this();
    for (const auto& entry : m_brandHandlers) {
        const bool named = entry.first == majorBrand ||
                           std::find(compatibleBrands.begin(), compatibleBrands.end(), entry.first) !=
                               compatibleBrands.end();
        if (!named) continue;
        if (const int result = entry.second->handleBrand(self, claimed)) return result;
    }
    for (BrandHandler* handler : m_anyBrandHandlers)
        if (const int result = handler->handleBrand(self, claimed)) return result;
    return claimed ? 0 : MF_MALFORMED;
}

bool IsoMediaFile::needsData() {
    if (m_currentRequest) return false;
    if (boxesRequired()) return true;
    return !subtractRanges(m_wanted, m_covered).empty();
}

int IsoMediaFile::getNextRequest(std::shared_ptr<IMediaRequest>& request) {
    if (!needsData()) return MF_NOTHING_NEEDED;
    const RangeSet pendingSet = subtractRanges(m_wanted, m_covered);
    ByteInterval pending = pendingSet.empty() ? ByteInterval() : pendingSet.front();
    ByteInterval candidate;
    bool chosen = false;
    if (boxesRequired()) {
        if (pending.empty) {
            const int64_t start = m_covered.empty() ? 0 : m_covered.back().end;
            candidate = ByteInterval(start, start + static_cast<int64_t>(m_initialRequestSize));
            chosen = true;
        } else {
            const uint64_t end = static_cast<uint64_t>(pending.end) + m_initialRequestSize;
            candidate = ByteInterval(pending.start,
                                     end > static_cast<uint64_t>(INT64_MAX) || end < m_initialRequestSize
                                         ? pending.end
                                         : static_cast<int64_t>(end));
            const RangeSet rest = subtractRanges({candidate}, m_covered);
            pending = rest.empty() ? ByteInterval() : rest.front();
        }
    }
    if (!chosen) {
        if (pending.empty) return MF_NO_RANGE;
        candidate = pending;
    }
    const int64_t lastByte = candidate.end - 1;
    if (candidate.start < 0 || (lastByte >= 0 && lastByte < candidate.start)) return 0;
    if (m_fileSize && (static_cast<uint64_t>(candidate.start) >= m_fileSize ||
                       static_cast<uint64_t>(lastByte) >= m_fileSize)) {
        logError("Invalid range [%llu,%llu] provide for file size %llu", (unsigned long long)candidate.start,
                 (unsigned long long)lastByte, (unsigned long long)m_fileSize);
        m_error = MF_OUTSIDE_FILE;
        return MF_OUTSIDE_FILE;
    }
    std::shared_ptr<IsoMediaFileRequest> created;
    if (IsoMediaFileRequest::create(this, m_stream, candidate.start, lastByte, created) != 0 || !created) {
        m_error = MF_NOT_CREATED;
        return MF_NOT_CREATED;
    }
    m_currentRequest = created;
    request = created;
    insertRange(m_covered, candidate);
    return 0;
}

bool IsoMediaFile::getDuration(TimeValue& duration) {
    if (m_duration.ticks() == 0) return false;
    duration = m_duration;
    return true;
}

bool IsoMediaFile::getHeader(std::shared_ptr<AseBuffer>& header) {
    if (m_error || !m_movieBox) return false;
    header = m_movieBox;
    return true;
}

bool IsoMediaFile::getIndex(std::shared_ptr<MediaFragmentList>& fragments, TimeValue& indexStart,
                            TimeValue& indexEnd, int64_t& firstFragmentOffset) {
    if (!hasIndex()) return false;
    fragments = m_fragments;
    indexStart = m_indexStart;
    indexEnd = m_indexEnd;
    firstFragmentOffset = m_firstFragmentOffset;
    return true;
}

void IsoMediaFile::abortRequest() {
    if (!m_currentRequest) return;
    m_currentRequest->cancel();
    const ByteRange remaining = m_currentRequest->remainingRange();
    const ByteInterval again(remaining.first, remaining.last + 1);
    insertRange(m_wanted, again);
    subtractRange(m_covered, again);
    m_currentRequest.reset();
}

int IsoMediaFile::setError(int code) {
    m_error = code;
    abortRequest();
    return 0;
}

void IsoMediaFile::setFileSize(uint64_t size) {
    if (m_fileSize && m_fileSize != size) {
        logError("Inconsistent file size provided: %llu (was %llu)", (unsigned long long)size,
                 (unsigned long long)m_fileSize);
        return;
    }
    m_fileSize = size;
}

void IsoMediaFile::setDuration(const TimeValue& duration) {
    if (m_duration != TimeValue::ZERO && m_duration != duration) {
        logError("Inconsistent duration provided: %llums (was %llums)", (unsigned long long)duration.ms(),
                 (unsigned long long)m_duration.ms());
        return;
    }
    m_duration = duration;
}

bool IsoMediaFile::addFragment(const TimeValue& duration, uint32_t size) {
    if (m_fileSize &&
        (m_firstFragmentOffset < 0 || static_cast<uint64_t>(m_firstFragmentOffset) > m_fileSize ||
         m_indexBytes + size > m_fileSize - static_cast<uint64_t>(m_firstFragmentOffset)))
        return false;
    m_fragments->emplace_back(duration, size);
    m_indexBytes += size;
    return true;
}

bool IsoMediaFile::indexFitsFile() const {
    if (!m_fileSize) return true;
    return m_firstFragmentOffset >= 0 && static_cast<uint64_t>(m_firstFragmentOffset) <= m_fileSize &&
           m_indexBytes <= m_fileSize - static_cast<uint64_t>(m_firstFragmentOffset);
}

void IsoMediaFile::advance(uint64_t size) {
    m_headerBuffer->start += static_cast<uint32_t>(size);
    m_boxOffset += static_cast<int64_t>(size);
}

int IsoMediaFile::readHeaders() {
    AseBuffer& buffer = *m_headerBuffer;
    for (;;) {
        IsoBoxReader reader(buffer.data + buffer.start, buffer.data + buffer.end, m_boxOffset);
        if (!reader.readBoxHeader()) return buffer.unread() == buffer.size ? MF_MALFORMED : NEED_MORE;
        const uint64_t size = reader.boxSize();
        if (reader.boxType() == IsoBoxHandlerFactory::STOP_TYPE && boxesRequired()) return MF_MALFORMED;
        if (size >= (uint64_t(1) << 32) || size > MAX_BOX_SIZE || size < 8) return MF_MALFORMED;
        if (reader.boxType() == boxtype::UUID)
            uuidBoxFound(ExtendedType(reader.extendedHigh(), reader.extendedLow()));
        else
            boxFound(reader.boxType());

        const std::shared_ptr<BoxHandler> handler = findBoxHandler(reader);
        if (handler && size > MAX_HANDLED_SIZE) return MF_MALFORMED;
        const int result = handler ? handler->handleBoxStart(shared_from_this(), reader) : 0;
        if (reader.isComplete()) {
            if (result) return result;
            advance(size);
            continue;
        }
        // A handler that wants the whole box waits for it in this buffer,
        // which fails only once its unread bytes fill it (compacting makes
        // room for the rest otherwise).
        if (result == MF_NEEDS_WHOLE_BOX) return buffer.unread() == buffer.size ? MF_MALFORMED : NEED_MORE;
        if (result) return result;
        m_bytesLeft = size - buffer.unread();
        const ByteInterval box(m_boxOffset, m_boxOffset + static_cast<int64_t>(size));
        m_headerBuffer.reset();
        if (handler) {
            m_currentHandler = handler;
            insertRange(m_wanted, box);
            m_state = DELIVERING;
        } else {
            // The rest of an unhandled box is never asked for.
            insertRange(m_covered, box);
            m_state = SKIPPING;
        }
        return 0;
    }
}

int IsoMediaFile::processData(std::shared_ptr<AseBuffer> block, int64_t offset, bool lastBlock) {
    if (lastBlock) m_currentRequest.reset();
    if (m_error) return m_error;
    int result = 0;
    while (!result && block && block->start < block->end) {
        switch (m_state) {
            case BETWEEN_BOXES:
                m_headerBuffer = std::move(block);
                m_boxOffset = offset;
                m_state = READING_HEADERS;
                result = readHeaders();
                break;
            case READING_HEADERS: {
                AseBuffer& buffer = *m_headerBuffer;
                buffer.compact();
                const uint32_t copy = std::min(buffer.freeSpace(), block->unread());
                memcpy(buffer.data + buffer.end, block->data + block->start, copy);
                buffer.end += copy;
                block->start += copy;
                offset += copy;
                result = readHeaders();
                break;
            }
            case DELIVERING: {
                const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(block->unread(), m_bytesLeft));
                result = m_currentHandler->handleBoxData(block->data + block->start, take);
                block->start += take;
                offset += take;
                m_bytesLeft -= take;
                if (!m_bytesLeft) {
                    m_currentHandler.reset();
                    m_state = BETWEEN_BOXES;
                }
                break;
            }
            case SKIPPING: {
                const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(block->unread(), m_bytesLeft));
                block->start += take;
                offset += take;
                m_bytesLeft -= take;
                if (!m_bytesLeft) m_state = BETWEEN_BOXES;
                break;
            }
        }
        if (result == NEED_MORE) result = 0;
    }
    if (lastBlock && m_state == SKIPPING) m_state = BETWEEN_BOXES;
    // Once every required box was met and every wanted byte asked for, a file
    // still without its movie box or a complete index would wait for ever:
    // its boxes do not lead to them (an index range that holds no index).
    if (!result && lastBlock && !boxesRequired() && subtractRanges(m_wanted, m_covered).empty() &&
        (!m_movieBox || !m_indexComplete))
        result = MF_MALFORMED;
    if (result) {
        m_error = result;
        return result;
    }
    return 0;
}

int IsoMediaFile::setMovieBox(const std::shared_ptr<AseBuffer>& movieBox) {
    if (m_movieBox) return 0;
    m_movieBox = movieBox;
    if (!m_parseMovieBox) return 0;
    IsoBoxReader moov(movieBox->data + movieBox->start, movieBox->data + movieBox->end, 0);
    if (!moov.readBoxHeader()) return MF_MALFORMED;
    IsoBoxReader child = moov.enterBox();
    uint32_t timescale = 0;
    uint64_t movieDuration = 0, fragmentDuration = 0;
    bool haveHeader = false;
    while (child.available() && child.readBoxHeader()) {
        if (child.boxType() == boxtype::MVHD) {
            IsoBoxReader mvhd = child.enterBox();
            if (!mvhd.readFullBoxHeader() || !mvhd.readMovieHeader(timescale, movieDuration) ||
                timescale == 0)
                return MF_MALFORMED;
            haveHeader = true;
        } else if (child.boxType() == boxtype::MVEX) {
            IsoBoxReader mvex = child.enterBox();
            while (mvex.available() && mvex.readBoxHeader()) {
                if (mvex.boxType() == boxtype::MEHD) {
                    IsoBoxReader mehd = mvex.enterBox();
                    if (!mehd.readFullBoxHeader() || !mehd.readMovieExtendsHeader(fragmentDuration))
                        return MF_MALFORMED;
                    break;
                }
                if (!mvex.nextBox()) break;
            }
        }
        if (!child.nextBox()) break;
    }
    if (!haveHeader) return 0;
    uint64_t duration = fragmentDuration;
    if (!duration) {
        if (movieDuration == 0 || movieDuration == ~uint64_t(0)) return 0;
        duration = movieDuration;
    }
    if (hasDuration()) return 0;
    m_duration = TimeValue(duration, timescale);
    return 0;
}

int IsoMediaFile::BufferedBoxHandler::handleBoxStart(const std::shared_ptr<IsoMediaFile>& file,
                                                     const IsoBoxReader& reader) {
    m_file = file.get();
    m_boxOffset = reader.boxFileOffset();
    if (HeapBuffer::create(static_cast<uint32_t>(reader.boxSize()), m_buffer) != 0) return MF_NO_MEMORY;
    const uint8_t* from = reader.boxStart();
    const uint8_t* to = reader.boxStart() +
                        std::min<uint64_t>(reader.boxSize(), reader.available() + (reader.cursor() - from));
    return handleBoxData(from, static_cast<uint32_t>(to - from));
}

int IsoMediaFile::BufferedBoxHandler::handleBoxData(const uint8_t* bytes, uint32_t length) {
    if (!m_buffer) return 0;
    const uint32_t copy = std::min(length, m_buffer->freeSpace());
    memcpy(m_buffer->data + m_buffer->end, bytes, copy);
    m_buffer->end += copy;
    return parseBuffer();
}

bool IsoMediaFile::BufferedBoxHandler::followBuffer(IsoBoxReader& reader, bool start) const {
    const uint8_t* end = m_buffer->data + m_buffer->end;
    if (start) {
        reader = IsoBoxReader(m_buffer->data, end, m_boxOffset);
        return reader.readBoxHeader();
    }
    reader.setEnd(end);
    return true;
}

int FtypBoxHandler::handleBoxStart(const std::shared_ptr<IsoMediaFile>& file, const IsoBoxReader& reader) {
    if (!reader.isComplete()) return MF_NEEDS_WHOLE_BOX;
    IsoBoxReader box(reader);
    uint32_t majorBrand = 0;
    std::vector<uint32_t> brands;
    if (!box.readFileType(majorBrand, brands)) return MF_MALFORMED;
    return file->dispatchBrands(majorBrand, brands);
}

int MoovBoxHandler::parseBuffer() {
    if (!bufferFull()) return 0;
    const int result = m_file->setMovieBox(m_buffer);
    m_buffer.reset();
    return result;
}

IsoBoxHandlerFactory& IsoBoxHandlerFactory::instance() {
    static IsoBoxHandlerFactory factory;
    return factory;
}

std::shared_ptr<IsoMediaFile::BoxHandler> IsoBoxHandlerFactory::createHandler(const IsoBoxReader& reader) {
    if (reader.boxType() == boxtype::FTYP) return std::make_shared<FtypBoxHandler>();
    if (reader.boxType() == boxtype::MOOV) return std::make_shared<MoovBoxHandler>();
    return nullptr;
}

}  // namespace ase
}  // namespace quorvex
