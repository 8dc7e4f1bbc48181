#include "StreamParser.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "ByteStream.h"
#include "Log.h"
#include "Parse.h"
#include "TraceArea.h"

using quorvex::base::Log;

namespace quorvex {
namespace device {

using esplayer::Format3D;
using esplayer::Status;

namespace {

constexpr uint32_t FORMAT_AAC = 0x1610;
const uint8_t START_CODE[4] = {0, 0, 0, 1};

typedef Mp4Demultiplexer::StreamParser::Node Node;
typedef Mp4Demultiplexer::StreamParser::Cursor Cursor;

// The visible unconsumed bytes of the blocks, from a first block on, as one
// stream for the box parser; reads never change the blocks.
class DataBlockStream : public containerlib::mp4parser::ByteStream {
public:
    explicit DataBlockStream(Node* first) : m_cursor(Cursor::at_start(first)) {
        for (Node* node = first; node; node = Cursor::nextVisible(node))
            m_length += node->element.remaining();
    }

    bool readByte(uint8_t& byte) override { return readBytes(&byte, 1); }
    using ByteStream::readBytes;
    bool readBytes(uint8_t* out, uint64_t count) override {
        if (!m_good || count > m_length - m_position) return m_good = false;
        if (!m_cursor.read(out, static_cast<uint32_t>(count))) return m_good = false;
        m_position += count;
        return true;
    }
    bool skip(uint64_t count) override {
        if (!m_good || count > m_length - m_position) return m_good = false;
        if (!m_cursor.advance(static_cast<uint32_t>(count))) return m_good = false;
        m_position += count;
        return true;
    }
    uint64_t position() const override { return m_position; }
    bool good() const override { return m_good; }
    uint64_t available() const override { return m_good ? m_length - m_position : 0; }
    uint64_t length() const { return m_length; }

private:
    Cursor m_cursor;
    uint64_t m_position = 0;
    uint64_t m_length = 0;
    bool m_good = true;
};

uint32_t readBigEndian(const uint8_t* bytes, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// Writes length bytes from the cursor on, block by block, without a copy.
bool writeBytes(esplayer::ISampleWriter& writer, Cursor cursor, uint32_t length, uint32_t view) {
    while (length > 0) {
        cursor.settle();
        if (!cursor.node) return false;
        const uint32_t piece = std::min<uint32_t>(length, static_cast<uint32_t>(cursor.end() - cursor.at));
        if (writer.write(cursor.at, piece, view) != piece) return false;
        cursor.at += piece;
        length -= piece;
    }
    return true;
}

}  // namespace

Cursor Cursor::at_start(Node* node) {
    Cursor cursor;
    cursor.node = node;
    cursor.at = node ? node->element.data + node->element.consumed : nullptr;
    cursor.settle();
    return cursor;
}

void Cursor::settle() {
    while (node && at >= end()) {
        node = nextVisible(node);
        at = node ? node->element.data + node->element.consumed : nullptr;
    }
}

bool Cursor::read(uint8_t* out, uint32_t count) {
    while (count > 0) {
        settle();
        if (!node) return false;
        const uint32_t piece = std::min<uint32_t>(count, static_cast<uint32_t>(end() - at));
        std::memcpy(out, at, piece);
        out += piece;
        at += piece;
        count -= piece;
    }
    return true;
}

bool Cursor::advance(uint32_t count) {
    while (count > 0) {
        settle();
        if (!node) return false;
        const uint32_t piece = std::min<uint32_t>(count, static_cast<uint32_t>(end() - at));
        at += piece;
        count -= piece;
    }
    return true;
}

Mp4Demultiplexer::StreamParser::StreamParser(BlockList& blocks, bool isVideo, Format3D format3D,
                                             std::atomic<bool>& videoStarted,
                                             std::atomic<int64_t>& videoStartTime)
    : m_fragmentContext(m_trackFragment),
      m_firstSampleKind(isVideo ? 2 : 1),
      m_videoStarted(videoStarted),
      m_videoStartTime(videoStartTime),
      m_blockList(blocks),
      m_isVideo(isVideo ? 1 : 0),
      m_format3D(isVideo ? format3D : esplayer::NOT_3D),
      m_viewNalus(2) {}

void Mp4Demultiplexer::StreamParser::flush(bool resetStart) {
    m_state = EXPECT_HEADER;
    m_attributesPending = true;
    m_samplePrepared = false;
    m_endOfStream.store(false);
    m_pendingSkip = 0;
    m_naluInfos.clear();
    for (auto& view : m_viewNalus) view.clear();
    if (resetStart) m_firstSampleKind = m_isVideo ? 2 : 1;
}

Status Mp4Demultiplexer::StreamParser::getNextSample(esplayer::ISampleWriter& writer) {
    Status status = prepareNextSample();
    if (status != esplayer::OK) return status;
    status = writeSample(writer);
    m_samplePrepared = status == esplayer::BUFFER_ALLOCATION_FAILURE;
    return status;
}

Status Mp4Demultiplexer::StreamParser::getNextSampleSize(uint32_t& size, uint32_t viewIndex) {
    size = 0;
    const Status status = prepareNextSample();
    if (status == esplayer::OK) size = m_sampleAttributes.getSize(viewIndex);
    return status;
}

Status Mp4Demultiplexer::StreamParser::getNextSampleDTS(int64_t& dts, int64_t& pts) {
    dts = 0;
    const Status status = prepareNextSample();
    if (status == esplayer::OK) {
        dts = m_sampleAttributes.getDTS();
        pts = m_sampleAttributes.getPTS();
    }
    return status;
}

int64_t Mp4Demultiplexer::StreamParser::ms(uint64_t trackUnits) const {
    // Signed: a negative composition offset may put a time before zero.
    // 128-bit product: epoch-based decode times overflow 64 bits otherwise.
    const __int128 product =
        static_cast<__int128>(static_cast<int64_t>(trackUnits)) * m_msFactor + (1ll << 30);
    return static_cast<int64_t>(product >> 31);
}

Status Mp4Demultiplexer::StreamParser::noSample() {
    if (!m_endOfStream.load()) return esplayer::NO_SAMPLE_AVAILABLE;
    // The stream ended inside a fragment: what its header promised never came.
    if (m_state == IN_FRAGMENT && (m_pendingSkip > 0 || m_sampleIndex < m_trackFragment->samples.size()))
        return streamError("the stream ends inside a fragment");
    if (m_isVideo && m_firstSampleKind == 2 && !m_videoStarted.load()) {
        m_videoStartTime.store(0);
        m_videoStarted.store(true);
    }
    return esplayer::END_OF_STREAM;
}

Status Mp4Demultiplexer::StreamParser::streamError(const char* what) {
    Log::error(TRACE_MEDIAPLAYBACK, "Inconsistent stream: %s; the rest of the fragment is dropped", what);
    m_state = EXPECT_HEADER;
    m_pendingSkip = 0;
    return esplayer::STREAM_ERROR;
}

void Mp4Demultiplexer::StreamParser::consume(uint32_t count) {
    Node* node = m_blockList.current;
    while (count > 0 && node) {
        DataBlock& block = node->element;
        const uint32_t left = block.remaining();
        if (left <= count) {
            block.consume(left);
            count -= left;
            m_blockList.release();
            node = m_blockList.current;
        } else {
            block.consume(count);
            count = 0;
        }
    }
}

uint64_t Mp4Demultiplexer::StreamParser::visibleSampleBytes(uint64_t limit, bool& reachedNextFragment) const {
    reachedNextFragment = false;
    uint64_t total = 0;
    for (Node* node = m_blockList.current; node && total < limit; node = Cursor::nextVisible(node)) {
        if (node != m_blockList.current && node->element.isFragmentStart()) {
            reachedNextFragment = true;
            break;
        }
        total += node->element.remaining();
    }
    return total;
}

const char* Mp4Demultiplexer::StreamParser::examineFragmentHeader(Node* node) {
    DataBlock& block = node->element;
    DataBlockStream probe(node);
    uint64_t boxSize = 0;
    // A box header needs 8 bytes (16 with a 64-bit size): with fewer, wait
    // for the next block rather than drop the fragment.
    if (!m_endOfStream.load()) {
        uint8_t head[8];
        DataBlockStream peek(node);
        if (!peek.readBytes(head, 8) || (readBigEndian(head, 4) == 1 && peek.length() < 16)) {
            m_state = HEADER_INCOMPLETE;
            return nullptr;
        }
    }
    const bool isMoof = containerlib::mp4parser::isMovieFragmentNext(probe, boxSize);
    if (!isMoof) {
        // Bytes before the first movie fragment (the file's own header).
        m_state = EXPECT_HEADER;
        m_baseTime = block.startTime;
        block.setFragmentHeaderExamined(true);
        return nullptr;
    }
    DataBlockStream stream(node);
    if (boxSize >= 8 && boxSize > stream.length()) {
        // The header continues in blocks still to come; when the next
        // fragment has begun or the stream has ended, none will.
        bool nextFragment = false;
        for (Node* next = Cursor::nextVisible(node); next && !nextFragment; next = Cursor::nextVisible(next))
            nextFragment = next->element.isFragmentStart();
        if (!nextFragment && !m_endOfStream.load()) {
            m_state = HEADER_INCOMPLETE;
            return nullptr;
        }
    }
    block.setFragmentHeaderExamined(true);
    m_baseTime = block.startTime;
    m_state = EXPECT_HEADER;
    if (boxSize < 8 || boxSize > stream.length())
        return "a movie fragment header that its data does not hold";
    m_boxList.clear();
    m_fragmentContext.reset();
    m_trackFragment.reset();
    StreamAttributes* attributes = block.getStreamAttributes();
    if (attributes) {
        m_fragmentContext.defaultIsEncrypted = attributes->defaultAlgorithmID_;
        m_fragmentContext.defaultIvSize = attributes->defaultIVSize_;
    }
    containerlib::mp4parser::parseFragmentBoxes(m_boxList, m_fragmentContext, stream);
    if (m_fragmentContext.status != 1) return "a movie fragment header that does not parse";
    if (!m_trackFragment || m_trackFragment->samples.empty() || !attributes) return nullptr;
    // The samples are read one after another from the first one's offset:
    // that offset must lie behind the header, and the samples must follow
    // each other without gaps.
    const auto& samples = m_trackFragment->samples;
    const uint64_t first = samples[0].dataOffset;
    bool contiguous = first >= boxSize && first <= 0xFFFFFFFFu;
    uint64_t expected = first;
    for (const auto& sample : samples) {
        if (!contiguous) break;
        contiguous = sample.dataOffset == expected;
        expected += sample.size;
    }
    if (!contiguous) return "sample data offsets do not follow the fragment header";
    m_state = IN_FRAGMENT;
    m_sampleIndex = 0;
    m_msFactor = attributes->timescaleFactor_;
    m_pendingSkip = first;
    m_fragmentStart = true;
    return nullptr;
}

Status Mp4Demultiplexer::StreamParser::prepareNextSample() {
    if (m_samplePrepared) return esplayer::OK;
    for (;;) {
        m_blockList.refresh();
        Node* node = m_blockList.current;
        if (!node) return noSample();
        if (node->element.remaining() == 0) {
            m_blockList.release();
            continue;
        }
        DataBlock& block = node->element;
        if (block.isFragmentStart() && !block.isFragmentHeaderExamined()) {
            // The fragment before has not been read to its end: reported
            // first, this block is examined on the next call.
            if (m_state == IN_FRAGMENT && m_pendingSkip > 0)
                return streamError("the first sample's data offset lies beyond its fragment");
            if (const char* problem = examineFragmentHeader(node)) return streamError(problem);
            if (m_state == HEADER_INCOMPLETE) return noSample();
            continue;
        }
        if (m_state == EXPECT_HEADER) {
            // Not the start of a fragment: nothing to do with these bytes.
            block.consume(block.remaining());
            m_blockList.release();
            continue;
        }
        if (m_state == HEADER_INCOMPLETE) return noSample();
        if (m_pendingSkip > 0) {
            const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(m_pendingSkip, block.remaining()));
            m_pendingSkip -= step;
            consume(step);
            continue;
        }

        // Delivery.
        if (m_firstSampleKind == 1 && !m_videoStarted.load()) return esplayer::NO_SAMPLE_AVAILABLE;
        const auto& samples = m_trackFragment->samples;
        if (m_sampleIndex >= samples.size()) {
            Log::error(TRACE_MEDIAPLAYBACK,
                       "Mp4Demultiplexer::getNextSample:Error: expected fragment header");
            m_state = EXPECT_HEADER;
            return esplayer::NO_SAMPLE_AVAILABLE;
        }
        const auto& sample = samples[m_sampleIndex];
        bool nextFragment = false;
        if (visibleSampleBytes(sample.size, nextFragment) < sample.size) {
            if (nextFragment) return streamError("a sample does not fit its fragment's data");
            return noSample();
        }
        if (m_firstSampleKind == 1) {
            const int64_t end = m_baseTime + ms(sample.compositionTime + sample.duration);
            if (end <= m_videoStartTime.load()) {
                consume(sample.size);
                ++m_sampleIndex;
                m_fragmentStart = false;
                continue;
            }
            m_firstSampleKind = 0;
        } else if (m_firstSampleKind == 2) {
            m_videoStartTime.store(m_baseTime);
            m_videoStarted.store(true);
            m_firstSampleKind = 0;
        }
        const Status status = setSampleAttributes(node);
        if (status != esplayer::OK) return status;
        m_samplePrepared = true;
        return esplayer::OK;
    }
}

Status Mp4Demultiplexer::StreamParser::setSampleAttributes(Node* block) {
    StreamAttributes* stream = block->element.getStreamAttributes();
    const auto& q = m_trackFragment->samples[m_sampleIndex];
    int64_t correction = 0;
    bool carriesMediaAttributes = false;
    uint32_t lengthSize = 4;
    if (stream && stream->audioAttributes_) {
        AudioStreamAttributes& audio = *stream->audioAttributes_;
        m_sampleAttributes.resetForSample(0, esplayer::NOT_3D);
        if (m_attributesPending) {
            m_sampleAttributes.setMediaKind(0);
            getAudioCodecParam(audio, m_sampleAttributes.mediaAttributes());
            if (audio.formatID_ == FORMAT_AAC) {
                if (!createADTSHeader(audio.codecSpecificData_)) return streamError("bad AAC configuration");
            } else {
                m_prefix.clear();
            }
            m_attributesPending = false;
        }
        m_sampleAttributes.setReferenceSample(false);
        if (audio.formatID_ == FORMAT_AAC) {
            if (!updateADTSHeaderSizeBytes(q.size)) return streamError("AAC frame too long for ADTS");
            m_sampleAttributes.setSize(static_cast<uint32_t>(m_prefix.size()) + q.size, 0);
        } else {
            m_sampleAttributes.setSize(q.size, 0);
        }
        m_firstCompositionTime = 0;
    } else if (stream && stream->videoAttributes_) {
        VideoStreamAttributes& video = *stream->videoAttributes_;
        lengthSize = video.nalLengthSize_;
        m_sampleAttributes.resetForSample(1, m_format3D);
        if (!fillVideoSampleAttributes(q.size, video)) return streamError("bad access unit");
        carriesMediaAttributes = m_sampleAttributes.getMediaAttributes() != nullptr;
        if (carriesMediaAttributes) m_firstCompositionTime = static_cast<int64_t>(q.compositionTime);
        correction = ms(static_cast<uint64_t>(m_firstCompositionTime));
    } else {
        return streamError("a block without stream attributes");
    }
    int64_t pts = m_baseTime + ms(q.compositionTime) - correction + stream->timeOffset_;
    if (pts < 0) {
        Log::error(TRACE_MEDIAPLAYBACK, "setSampleAttributes: PTS value < 0. PTS: %lld",
                   static_cast<long long>(pts));
        pts = 0;
    }
    m_sampleAttributes.setPTS(pts);
    m_sampleAttributes.setDTS(m_baseTime + ms(q.decodeTime) + stream->timeOffset_);
    m_sampleAttributes.setTimescale(1000);
    if (m_trackFragment->algorithmId != 0 && !addEncryption(carriesMediaAttributes, lengthSize))
        return streamError("encryption data does not fit the sample");
    return esplayer::OK;
}

bool Mp4Demultiplexer::StreamParser::addEncryption(bool carriesMediaAttributes, uint32_t lengthSize) {
    const auto& fragment = *m_trackFragment;
    m_sampleAttributes.setAlgorithmID(fragment.algorithmId);
    if (m_sampleIndex >= fragment.drmInfo.size()) return false;
    const auto& e = fragment.drmInfo[m_sampleIndex];
    if (uint64_t(e.ivOffset) + e.ivSize > fragment.ivData.size()) return false;
    if (uint64_t(e.firstSubsample) + e.subsampleCount > fragment.encryptionMap.size()) return false;
    if (e.ivSize != 0) {
        m_sampleAttributes.setIVData(fragment.ivData.data() + e.ivOffset);
        m_sampleAttributes.setIVSize(e.ivSize);
    }
    if (carriesMediaAttributes) {
        const auto* video = m_sampleAttributes.getMediaAttributes()->mVideoAttributes;
        for (size_t i = 0; video && i < video->mCodecSpecificDataLen.size(); ++i)
            m_sampleAttributes.addSubsample(video->mCodecSpecificDataLen[i], 0, static_cast<uint32_t>(i));
    }
    if (m_isVideo && m_format3D == esplayer::MVC_SPLIT) {
        for (uint32_t view = 0; view < m_viewNalus.size() && view < m_sampleAttributes.getNumViews();
             ++view) {
            uint32_t accumulated = 0;
            for (const NaluInfo* nalu : m_viewNalus[view]) {
                if (nalu->encryptedBytes == 0) {
                    accumulated += nalu->clearBytes;
                    continue;
                }
                m_sampleAttributes.addSubsample(accumulated + nalu->clearBytes, nalu->encryptedBytes, view);
                accumulated = 0;
            }
        }
        return true;
    }
    // The map must cover the sample exactly; a map that claims other bytes
    // would have the decryptor work on the wrong ones.
    const uint32_t sampleSize = fragment.samples[m_sampleIndex].size;
    uint64_t total = 0;
    for (uint32_t i = 0; i < e.subsampleCount; ++i) {
        const auto& entry = fragment.encryptionMap[e.firstSubsample + i];
        total += uint64_t(entry.bytesOfClearData) + entry.bytesOfEncryptedData;
    }
    if (e.subsampleCount > 0 && total != sampleSize) return false;
    if (m_isVideo && e.subsampleCount > 0 && lengthSize != 4) {
        // Each length field becomes a 4-byte start code: the subsample that
        // holds the field in its clear part grows by the difference.
        std::vector<uint32_t> extra(e.subsampleCount, 0);
        uint32_t j = 0;
        uint64_t start = 0;
        for (const NaluInfo& nalu : m_naluInfos) {
            while (j < e.subsampleCount) {
                const auto& entry = fragment.encryptionMap[e.firstSubsample + j];
                if (nalu.inputOffset < start + entry.bytesOfClearData + entry.bytesOfEncryptedData) break;
                start += uint64_t(entry.bytesOfClearData) + entry.bytesOfEncryptedData;
                ++j;
            }
            if (j >= e.subsampleCount) return false;
            const auto& entry = fragment.encryptionMap[e.firstSubsample + j];
            if (nalu.inputOffset + lengthSize > start + entry.bytesOfClearData) return false;
            extra[j] += 4 - lengthSize;
        }
        for (uint32_t i = 0; i < e.subsampleCount; ++i) {
            const auto& entry = fragment.encryptionMap[e.firstSubsample + i];
            m_sampleAttributes.addSubsample(entry.bytesOfClearData + extra[i], entry.bytesOfEncryptedData, 0);
        }
        return true;
    }
    for (uint32_t i = 0; i < e.subsampleCount; ++i) {
        const auto& entry = fragment.encryptionMap[e.firstSubsample + i];
        m_sampleAttributes.addSubsample(entry.bytesOfClearData, entry.bytesOfEncryptedData, 0);
    }
    return true;
}

bool Mp4Demultiplexer::StreamParser::fillVideoSampleAttributes(uint32_t sampleSize,
                                                               VideoStreamAttributes& video) {
    if (!getAUInfo(sampleSize, video.nalLengthSize_)) return false;
    if (m_format3D == esplayer::MVC_SPLIT && !splitMvcViews(video, video.nalLengthSize_)) return false;
    uint32_t auSize = 0;
    for (const NaluInfo& nalu : m_naluInfos) auSize += nalu.naluSize;
    const MvcConfig* mvc = video.mvcConfiguration_.get();
    if (m_fragmentStart) {
        m_sampleAttributes.setMediaKind(1);
        getVideoCodecParam(video, m_sampleAttributes.mediaAttributes(), video.timescale_,
                           m_trackFragment->samples[0].duration, m_format3D);
        m_sampleAttributes.markNewMediaAttributes();
        m_attributesPending = false;
        const auto& blobs = video.codecSpecificDataBlobs_;
        auto blobSize = [&](size_t i) { return i < blobs.size() ? uint32_t(blobs[i].size()) : 0u; };
        const uint32_t sps = uint32_t(video.sequenceParameterSets_.size());
        const uint32_t pps = uint32_t(video.pictureParameterSets_.size());
        const uint32_t subsetSps = mvc ? uint32_t(mvc->subsetSequenceParameterSets_.size()) : 0;
        const uint32_t mvcPps = mvc ? uint32_t(mvc->pictureParameterSets_.size()) : 0;
        if (m_format3D == esplayer::MVC_SPLIT) {
            for (uint32_t v = 0; v < 2; ++v)
                m_sampleAttributes.setSize(blobSize(v) + (v < m_viewSizes.size() ? m_viewSizes[v] : 0), v);
            m_sampleAttributes.addNaluSize(sps, 0);
            m_sampleAttributes.addNaluSize(subsetSps, 1);
            m_sampleAttributes.addNaluSize(pps, 0);
            m_sampleAttributes.addNaluSize(mvcPps, 1);
        } else {
            m_sampleAttributes.setSize(auSize + blobSize(0), 0);
            m_sampleAttributes.addNaluSize(sps, 0);
            if (m_format3D == esplayer::MVC_COMBINED && mvc) m_sampleAttributes.addNaluSize(subsetSps, 0);
            m_sampleAttributes.addNaluSize(pps, 0);
            if (m_format3D == esplayer::MVC_COMBINED && mvc) m_sampleAttributes.addNaluSize(mvcPps, 0);
        }
    } else if (m_format3D == esplayer::MVC_SPLIT) {
        for (uint32_t v = 0; v < 2; ++v)
            m_sampleAttributes.setSize(v < m_viewSizes.size() ? m_viewSizes[v] : 0, v);
    } else {
        m_sampleAttributes.setSize(auSize, 0);
    }
    if (m_format3D == esplayer::MVC_SPLIT) {
        for (uint32_t v = 0; v < 2; ++v)
            for (const NaluInfo* nalu : m_viewNalus[v]) m_sampleAttributes.addNaluSize(nalu->naluSize, v);
    } else {
        for (const NaluInfo& nalu : m_naluInfos) m_sampleAttributes.addNaluSize(nalu.naluSize, 0);
    }
    m_sampleAttributes.setReferenceSample(m_referenceFlag);
    return true;
}

bool Mp4Demultiplexer::StreamParser::getAUInfo(uint32_t auSize, uint32_t lengthSize) {
    m_naluInfos.clear();
    for (auto& view : m_viewNalus) view.clear();
    m_viewSizes.clear();
    m_subsampleCount = 0;
    m_referenceFlag = false;
    if (auSize == 0) return true;
    Cursor cursor = Cursor::at_start(m_blockList.current);
    uint32_t used = 0;
    while (used < auSize) {
        // Every length field and every unit must lie inside the sample; the
        // field may span any number of blocks.
        uint8_t field[4];
        if (auSize - used < lengthSize || !cursor.read(field, lengthSize)) {
            Log::error(
                TRACE_MEDIAPLAYBACK,
                "Inconsistent stream: Mp4Parser::getAUInfo: NALU length field beyond the sample. Sum nalu "
                "sizes: %u, au size %u",
                used, auSize);
            return false;
        }
        const uint32_t length = readBigEndian(field, lengthSize);
        if (length > auSize - used - lengthSize) {
            Log::error(TRACE_MEDIAPLAYBACK,
                       "Inconsistent stream: Mp4Parser::getAUInfo: NALU of %u bytes in %u left", length,
                       auSize - used - lengthSize);
            return false;
        }
        NaluInfo nalu;
        cursor.settle();
        nalu.payload = cursor;
        nalu.payloadSize = length;
        nalu.naluSize = 4 + length;
        nalu.inputOffset = used;
        if (length > 0) nalu.headerByte = *cursor.at;
        if (!cursor.advance(length)) return false;
        if (nalu.headerByte & 0x60) m_referenceFlag = true;
        m_naluInfos.push_back(nalu);
        used += lengthSize + length;
    }
    return true;
}

bool Mp4Demultiplexer::StreamParser::splitMvcViews(VideoStreamAttributes& video, uint32_t lengthSize) {
    const MvcConfig* mvc = video.mvcConfiguration_.get();
    if (!mvc) return false;
    const auto& sample = m_trackFragment->samples[m_sampleIndex];
    const uint32_t group = sample.groupDescriptionIndex;
    for (size_t k = 0; k < m_naluInfos.size(); ++k) {
        if (group >= mvc->viewMapEntries_.size() || k >= mvc->viewMapEntries_[group].size()) return false;
        const uint32_t view = mvc->viewMapEntries_[group][k];
        if (view > 1) return false;
        if (m_viewNalus.size() <= view) m_viewNalus.resize(view + 1);
        if (m_viewSizes.size() <= view) m_viewSizes.resize(view + 1, 0);
        m_viewNalus[view].push_back(&m_naluInfos[k]);
        m_viewSizes[view] += m_naluInfos[k].naluSize;
    }
    if (!video.isProtected_ || m_trackFragment->algorithmId == 0) return true;
    const auto& fragment = *m_trackFragment;
    if (m_sampleIndex >= fragment.drmInfo.size()) return false;
    const auto& e = fragment.drmInfo[m_sampleIndex];
    if (uint64_t(e.firstSubsample) + e.subsampleCount > fragment.encryptionMap.size()) return false;
    m_subsampleCount = e.subsampleCount;
    const uint32_t endIndex = e.firstSubsample + e.subsampleCount;
    uint32_t cursor = e.firstSubsample;
    uint32_t clearLeft = e.subsampleCount > 0 ? fragment.encryptionMap[cursor].bytesOfClearData : 0;
    for (NaluInfo& nalu : m_naluInfos) {
        const uint32_t inputSize = nalu.payloadSize + lengthSize;
        const uint32_t grow = 4 - lengthSize;
        if (cursor >= endIndex) {
            nalu.clearBytes = nalu.naluSize;
            nalu.encryptedBytes = 0;
            continue;
        }
        if (inputSize < clearLeft) {
            nalu.clearBytes = nalu.naluSize;
            clearLeft -= inputSize;
            continue;
        }
        nalu.clearBytes = clearLeft + grow;
        const uint32_t encrypted = fragment.encryptionMap[cursor].bytesOfEncryptedData;
        if (inputSize - clearLeft < encrypted) {
            Log::warn(TRACE_MEDIAPLAYBACK, "Subsample decryption segment spans MVC NALU boundary\n");
            return false;
        }
        nalu.encryptedBytes = encrypted;
        const uint32_t trailing = inputSize - clearLeft - encrypted;
        ++cursor;
        if (cursor < endIndex) {
            const uint32_t nextClear = fragment.encryptionMap[cursor].bytesOfClearData;
            if (trailing > 0 && nextClear < trailing) {
                Log::warn(TRACE_MEDIAPLAYBACK,
                          "Subsample decryption clear segment does not reach MVC NALU boundary\n");
                return false;
            }
            clearLeft = nextClear - trailing;
        }
    }
    return true;
}

bool Mp4Demultiplexer::StreamParser::createADTSHeader(const std::vector<uint8_t>& asc) {
    if (asc.size() < 2) {
        Log::error(TRACE_MEDIAPLAYBACK, "Mp4Parser::createADTSHeader: codecSpecificData len < 2.");
        return false;
    }
    const uint32_t objectType = asc[0] >> 3;
    bool mpeg4;
    if (objectType == 5) {
        mpeg4 = true;
    } else if (objectType == 2) {
        mpeg4 = false;
        if (asc.size() >= 4 && ((uint32_t(asc[2]) << 3 | asc[3] >> 5) & 0x7FF) == 0x2B7) {
            const uint32_t extension = asc[3] & 0x1F;
            if (extension != 5) {
                Log::error(TRACE_MEDIAPLAYBACK,
                           "Mp4Parser::createADTSHeader:invalid extensionAudioObjectType %d", int(extension));
                return false;
            }
            mpeg4 = true;
        }
    } else {
        Log::error(TRACE_MEDIAPLAYBACK, "Mp4Parser::createADTSHeader:invalid audioObjectType %d",
                   int(objectType));
        return false;
    }
    const uint32_t index = (asc[0] & 7) << 1 | asc[1] >> 7;
    const uint32_t channels = (asc[1] >> 3) & 0xF;
    m_prefix = {0xFF,
                uint8_t(mpeg4 ? 0xF1 : 0xF9),
                uint8_t(0x40 | index << 2 | channels >> 2),
                uint8_t((channels << 6) & 0xFF),
                0x00,
                0x1F,
                0xFC};
    return true;
}

bool Mp4Demultiplexer::StreamParser::updateADTSHeaderSizeBytes(uint32_t sampleSize) {
    if (m_prefix.size() < 6) {
        Log::error(TRACE_MEDIAPLAYBACK, "MediaUtils::updateADTSHeaderSizeBytes: header size %zu <= 5 bytes",
                   m_prefix.size());
        return false;
    }
    const uint64_t length = m_prefix.size() + uint64_t(sampleSize);
    // The field has 13 bits: a longer frame cannot be described.
    if (length > 0x1FFF) return false;
    m_prefix[3] = uint8_t((m_prefix[3] & 0xFC) | ((length >> 11) & 0x03));
    m_prefix[4] = uint8_t((length >> 3) & 0xFF);
    m_prefix[5] = uint8_t((m_prefix[5] & 0x1F) | ((length & 0x07) << 5));
    return true;
}

bool Mp4Demultiplexer::StreamParser::writeNalu(esplayer::ISampleWriter& writer, const NaluInfo& nalu,
                                               uint32_t view) {
    return writer.write(START_CODE, 4, view) == 4 && writeBytes(writer, nalu.payload, nalu.payloadSize, view);
}

Status Mp4Demultiplexer::StreamParser::writeSample(esplayer::ISampleWriter& writer) {
    const Status init = writer.initSample(m_sampleAttributes);
    if (init == esplayer::BUFFER_ALLOCATION_FAILURE) return esplayer::BUFFER_ALLOCATION_FAILURE;
    if (init != esplayer::OK) {
        Log::error(TRACE_MEDIAPLAYBACK,
                   "Mp4Demultiplexer::getNextSample:SampleWriter provided by the device returns error from "
                   "initSample "
                   "sample.");
        return esplayer::OUT_OF_MEMORY;
    }
    const uint32_t sampleSize = m_trackFragment->samples[m_sampleIndex].size;
    if (m_isVideo && m_fragmentStart) {
        const esplayer::MediaAttributes* media = m_sampleAttributes.getMediaAttributes();
        const esplayer::VideoAttributes* video = media ? media->mVideoAttributes : nullptr;
        for (size_t i = 0; video && i < video->mCodecSpecificData.size(); ++i)
            writer.write(video->mCodecSpecificData[i], video->mCodecSpecificDataLen[i],
                         static_cast<uint32_t>(i));
    }
    if (!m_isVideo && !m_prefix.empty())
        writer.write(m_prefix.data(), static_cast<uint32_t>(m_prefix.size()), 0);
    if (!m_isVideo) {
        bool nextFragment = false;
        if (visibleSampleBytes(sampleSize, nextFragment) < sampleSize) return esplayer::OUT_OF_MEMORY;
        if (!writeBytes(writer, Cursor::at_start(m_blockList.current), sampleSize, 0))
            return esplayer::OUT_OF_MEMORY;
    } else if (m_format3D == esplayer::MVC_SPLIT) {
        for (uint32_t view = 0; view < m_viewNalus.size(); ++view)
            for (const NaluInfo* nalu : m_viewNalus[view])
                if (!writeNalu(writer, *nalu, view)) return esplayer::OUT_OF_MEMORY;
    } else {
        for (const NaluInfo& nalu : m_naluInfos)
            if (!writeNalu(writer, nalu, 0)) return esplayer::OUT_OF_MEMORY;
    }
    m_fragmentStart = false;
    ++m_sampleIndex;
    consume(sampleSize);
    return esplayer::OK;
}

}  // namespace device
}  // namespace quorvex
