#ifndef QUORVEX_ASE_ISOMEDIAFILE_H
#define QUORVEX_ASE_ISOMEDIAFILE_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "AseBuffer.h"
#include "IAseConfigParameter.h"
#include "IMediaFile.h"
#include "IsoBoxReader.h"
#include "Manifest.h"
#include "Range.h"

namespace quorvex {
namespace ase {

class IsoMediaFileRequest;

// The generic ISO box walker of a stream's file. It requires 'ftyp' and
// 'moov', asks for byte ranges until it has seen every required box and every
// wanted range, and hands box bytes to the handler registered for the box's
// type (boxes without one are stepped over and never downloaded). Brand
// handlers, run when 'ftyp' is read, choose how the file is indexed; the
// derived classes add them. Limits: a box is 8 bytes to 10 MiB, a handled
// box at most 1 MiB.
class IsoMediaFile : public IMediaFile, public std::enable_shared_from_this<IsoMediaFile> {
public:
    typedef std::pair<uint64_t, uint64_t> ExtendedType;

    class BoxHandler {
    public:
        // The walker met the box's header; reader covers the box's bytes at
        // hand. MF_NEEDS_WHOLE_BOX while incomplete collects the whole box first.
        virtual int handleBoxStart(const std::shared_ptr<IsoMediaFile>& file, const IsoBoxReader& reader) = 0;
        // Further bytes of the box, in order.
        virtual int handleBoxData(const uint8_t* bytes, uint32_t length) = 0;
        virtual ~BoxHandler();
    };

    // Collects the box in a buffer of its own and parses what it holds after
    // every copy.
    class BufferedBoxHandler : public BoxHandler {
    public:
        int handleBoxStart(const std::shared_ptr<IsoMediaFile>& file, const IsoBoxReader& reader) override;
        int handleBoxData(const uint8_t* bytes, uint32_t length) override;
        virtual int parseBuffer() = 0;

    protected:
        bool bufferFull() const { return m_buffer->end == m_buffer->size; }
        // Keeps reader over the bytes buffered so far; the first call (start
        // true) sets it on the box and reads its header. False when that fails.
        bool followBuffer(IsoBoxReader& reader, bool start) const;

        // The file owns the handler while the box lasts; a shared pointer
        // here would keep a file dropped in the middle of a box alive.
        IsoMediaFile* m_file = nullptr;
        std::shared_ptr<AseBuffer> m_buffer;
        uint64_t m_boxOffset = 0;
    };

    class BoxHandlerFactory {
    public:
        // Empty when the box is not handled.
        virtual std::shared_ptr<BoxHandler> createHandler(const IsoBoxReader& reader) = 0;
        virtual ~BoxHandlerFactory();
    };

    class BrandHandler {
    public:
        // Sets claimed when it takes the file; a non-zero result fails the file.
        virtual int handleBrand(const std::shared_ptr<IsoMediaFile>& file, bool& claimed) = 0;
        virtual ~BrandHandler();
    };

    ~IsoMediaFile() override;

    bool needsData() override;
    int getNextRequest(std::shared_ptr<IMediaRequest>& request) override;
    bool isOk() override { return m_error == 0; }
    bool hasDuration() override { return m_duration.ticks() != 0; }
    bool hasHeader() override { return m_error == 0 && m_movieBox; }
    bool hasIndex() override { return m_error == 0 && !m_fragments->empty(); }
    bool isIndexComplete() override { return m_error == 0 && m_indexComplete; }
    bool getDuration(TimeValue& duration) override;
    bool getHeader(std::shared_ptr<AseBuffer>& header) override;
    bool getIndex(std::shared_ptr<MediaFragmentList>& fragments, TimeValue& indexStart, TimeValue& indexEnd,
                  int64_t& firstFragmentOffset) override;
    int getError() override { return m_error; }
    // Where the walker stands: the file offset of the box it reads or met
    // last, the one it failed in after an error.
    int64_t walkerOffset() const { return m_boxOffset; }
    void abortRequest() override;
    // The first size and duration learned win; a later different one is logged.
    virtual void setFileSize(uint64_t size);
    virtual void setDuration(const TimeValue& duration);

    // Records the error and aborts the outstanding request; answers 0.
    int setError(int code);
    // Walks the block's unread bytes, which start at file offset offset;
    // lastBlock ends the current request. 0 or the (recorded) error.
    int processData(std::shared_ptr<AseBuffer> block, int64_t offset, bool lastBlock);
    // Keeps the first movie box and reads the duration from it.
    int setMovieBox(const std::shared_ptr<AseBuffer>& movieBox);

    void addBrandHandler(uint32_t brand, BrandHandler* handler) {
        m_brandHandlers.emplace_back(brand, handler);
    }
    void addAnyBrandHandler(BrandHandler* handler) { m_anyBrandHandlers.push_back(handler); }
    void addBoxHandlerFactory(uint32_t type, BoxHandlerFactory* factory) {
        m_typeFactories.emplace_back(type, factory);
    }
    void addUuidBoxHandlerFactory(const ExtendedType& type, BoxHandlerFactory* factory) {
        m_uuidFactories.emplace_back(type, factory);
    }
    void requireBox(uint32_t type) { m_requiredTypes.push_back(type); }
    void requireUuidBox(const ExtendedType& type) { m_requiredUuids.push_back(type); }
    void boxFound(uint32_t type);
    void uuidBoxFound(const ExtendedType& type);
    // Wants the bytes [first, last].
    void addWantedRange(int64_t first, int64_t last) { insertRange(m_wanted, ByteInterval(first, last + 1)); }
    std::shared_ptr<BoxHandler> findBoxHandler(const IsoBoxReader& reader);
    // Runs the brand handlers for an 'ftyp' box's brands.
    int dispatchBrands(uint32_t majorBrand, const std::vector<uint32_t>& compatibleBrands);

    static ExtendedType extendedType(const containerlib::mp4parser::UuidBytes& uuid);

    // What the derived classes' parsers publish.
    uint64_t fileSize() const { return m_fileSize; }
    const TimeValue& duration() const { return m_duration; }
    // Appends one fragment to the index; false, appending nothing, when the
    // index would then reach past the file size known.
    bool addFragment(const TimeValue& duration, uint32_t size);
    // The index (from the first fragment offset on) lies inside the file
    // size known, or no size is known yet.
    bool indexFitsFile() const;
    void setIndexStart(const TimeValue& start) { m_indexStart = start; }
    void setIndexEnd(const TimeValue& end) { m_indexEnd = end; }
    void setFirstFragmentOffset(int64_t offset) { m_firstFragmentOffset = offset; }
    void setIndexComplete() { m_indexComplete = true; }

protected:
    explicit IsoMediaFile(const std::shared_ptr<ManifestStream>& stream);
    // Reads "initialFileRequestSize" and "aseParseMoovBox".
    int init(const IAseConfigParameter& config);
    // Logs "IsoMediaFile: <message>" as an error of the streaming manager.
    static void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    enum WalkerState { BETWEEN_BOXES = 0, READING_HEADERS = 1, DELIVERING = 2, SKIPPING = 3 };
    static constexpr int NEED_MORE = 1;

    bool boxesRequired() const { return !m_requiredTypes.empty() || !m_requiredUuids.empty(); }
    // The header buffer's boxes; NEED_MORE, 0 once the buffer is released, or an error.
    int readHeaders();
    void advance(uint64_t size);

    std::vector<std::pair<uint32_t, BrandHandler*>> m_brandHandlers;
    std::vector<BrandHandler*> m_anyBrandHandlers;
    std::vector<std::pair<uint32_t, BoxHandlerFactory*>> m_typeFactories;
    std::vector<std::pair<ExtendedType, BoxHandlerFactory*>> m_uuidFactories;
    uint64_t m_initialRequestSize = 4096;
    std::shared_ptr<ManifestStream> m_stream;
    std::vector<uint32_t> m_requiredTypes;
    std::vector<ExtendedType> m_requiredUuids;
    RangeSet m_wanted;
    RangeSet m_covered;
    std::shared_ptr<IsoMediaFileRequest> m_currentRequest;
    WalkerState m_state = BETWEEN_BOXES;
    int64_t m_boxOffset = 0;
    std::shared_ptr<AseBuffer> m_headerBuffer;
    std::shared_ptr<BoxHandler> m_currentHandler;
    uint64_t m_bytesLeft = 0;
    int m_error = 0;
    uint64_t m_fileSize = 0;
    TimeValue m_duration = TimeValue::ZERO;
    std::shared_ptr<AseBuffer> m_movieBox;
    TimeValue m_indexStart = TimeValue(0, 1);
    TimeValue m_indexEnd = TimeValue(0, 1);
    int64_t m_firstFragmentOffset = 0;
    std::shared_ptr<MediaFragmentList> m_fragments;
    uint64_t m_indexBytes = 0;  // the sizes in the fragment list, summed
    bool m_indexComplete = false;
    bool m_parseMovieBox = false;
};

// 'ftyp': the brand dispatch once the whole box is at hand.
class FtypBoxHandler : public IsoMediaFile::BoxHandler {
public:
    int handleBoxStart(const std::shared_ptr<IsoMediaFile>& file, const IsoBoxReader& reader) override;
    int handleBoxData(const uint8_t*, uint32_t) override { return 0; }
};

// 'moov': buffered whole, then kept as the stream header.
class MoovBoxHandler : public IsoMediaFile::BufferedBoxHandler {
public:
    int parseBuffer() override;
};

// Creates the handlers of 'ftyp' and 'moov'; one instance for every file.
class IsoBoxHandlerFactory : public IsoMediaFile::BoxHandlerFactory {
public:
    static IsoBoxHandlerFactory& instance();
    std::shared_ptr<IsoMediaFile::BoxHandler> createHandler(const IsoBoxReader& reader) override;
    // What the walker treats as the first movie fragment.
    static constexpr uint32_t STOP_TYPE = containerlib::mp4parser::boxtype::MOOF;
};

}  // namespace ase
}  // namespace quorvex

#endif
