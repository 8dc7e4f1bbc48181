#include "SurfaceDecoderMNG.h"

#include <libmng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Log.h"
#include "SurfaceControllerMNG.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

const uint8_t kSignature[8] = {0x8A, 0x4D, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// What the size pass needs: libmng stops right after the header.
struct SizePass {
    const uint8_t* data;
    uint32_t length;
    uint32_t offset;
    int32_t width;
    int32_t height;
};

SizePass* passOf(mng_handle handle) {
    return static_cast<SizePass*>(mng_get_userdata(handle));
}

mng_bool MNG_DECL accept(mng_handle) {
    return MNG_TRUE;
}

mng_bool MNG_DECL acceptTrace(mng_handle, mng_int32, mng_int32, mng_pchar) {
    return MNG_TRUE;
}

mng_bool MNG_DECL readData(mng_handle handle, mng_ptr buffer, mng_uint32 length, mng_uint32p read) {
    SizePass* pass = passOf(handle);
    if (pass->offset >= pass->length) {
        *read = 0;
        return MNG_FALSE;
    }
    const mng_uint32 count = std::min(length, pass->length - pass->offset);
    std::memcpy(buffer, pass->data + pass->offset, count);
    pass->offset += count;
    *read = count;
    return MNG_TRUE;
}

mng_bool MNG_DECL processHeader(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    SizePass* pass = passOf(handle);
    pass->width = width > 0x7FFFFFFF ? 0 : int32_t(width);
    pass->height = height > 0x7FFFFFFF ? 0 : int32_t(height);
    return MNG_FALSE;
}

mng_ptr MNG_DECL noLine(mng_handle, mng_uint32) {
    return nullptr;
}

mng_bool MNG_DECL acceptRefresh(mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) {
    return MNG_TRUE;
}

mng_uint32 MNG_DECL noTicks(mng_handle) {
    return 0;
}

mng_bool MNG_DECL acceptTimer(mng_handle, mng_uint32) {
    return MNG_TRUE;
}

mng_bool MNG_DECL acceptTerm(mng_handle, mng_uint8, mng_uint8, mng_uint32, mng_uint32) {
    return MNG_TRUE;
}

mng_bool MNG_DECL silentError(mng_handle, mng_int32, mng_int8, mng_chunkid, mng_uint32, mng_int32, mng_int32,
                              mng_pchar) {
    return MNG_TRUE;
}

uint32_t bigEndian(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool isType(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

template <size_t N>
bool isAnyOf(const uint8_t* type, const char* const (&names)[N]) {
    for (const char* name : names)
        if (isType(type, name)) return true;
    return false;
}

// Calls visit(type, body, body length) for each chunk after the signature,
// up to MEND or the end of the data (a length past the end ends the walk
// there; the body is what the data has of it) or until visit says false.
// Returns whether the walk was not stopped.
template <class Visit>
bool forEachChunk(const uint8_t* bytes, size_t length, Visit visit) {
    for (size_t offset = 8; offset + 8 <= length;) {
        const uint32_t chunkLength = bigEndian(bytes + offset);
        const uint8_t* type = bytes + offset + 4;
        const size_t available = std::min<size_t>(chunkLength, length - offset - 8);
        if (!visit(type, bytes + offset + 8, available)) return false;
        if (isType(type, "MEND")) break;
        // Length, type, data and CRC.
        offset += 12 + size_t(chunkLength);
    }
    return true;
}

thread_local SurfaceDecoderMNG::StepBudget* t_budget = nullptr;
thread_local SurfaceDecoderMNG::Blocks* t_blocks = nullptr;

// The work of the sequences libmng repeats (LOOP to ENDL, and what a TERM
// of action 3 repeats up to MEND), in the units of kMaxRepeatedWork. A
// sequence with a picture takes blocks on every round, so a StepBudget ends
// the step after kMaxBlocks rounds of it at the most; one without a picture
// costs every round it asks for.
class RepeatedWork {
public:
    static constexpr uint64_t kCap = SurfaceDecoderMNG::kMaxRepeatedWork + 1;
    // The level of what a TERM repeats, which no ENDL closes.
    static constexpr int kTerm = 256;

    RepeatedWork() { m_frames.push_back(Frame{kRoot, 1}); }

    void add(uint64_t units) { top().perRound = capped(top().perRound + std::min(units, kCap)); }
    void picture() {
        add(1);
        top().pictures = capped(top().pictures + 1);
    }
    // Counts beyond the cap weigh as the cap: every total above it is
    // refused alike, and products stay far from overflowing.
    void open(int level, uint64_t rounds) {
        m_frames.push_back(Frame{level, std::clamp<uint64_t>(rounds, 1, kCap)});
    }
    // False when the innermost open loop is not of that level.
    bool close(int level) {
        if (m_frames.size() < 2 || top().level != level) return false;
        closeTop();
        return true;
    }
    // The total, with the loops still open (and a TERM's repetition)
    // ending here.
    uint64_t finish() {
        while (m_frames.size() > 1) closeTop();
        return capped(top().perRound + top().bounded);
    }

private:
    static constexpr int kRoot = -1;
    struct Frame {
        int level;
        uint64_t rounds;
        uint64_t pictures = 0;
        // One round of the sequence, without the sequences inside it that
        // have pictures; those are already a total, in bounded.
        uint64_t perRound = 0;
        uint64_t bounded = 0;
    };

    static uint64_t capped(uint64_t value) { return std::min(value, kCap); }
    Frame& top() { return m_frames.back(); }

    void closeTop() {
        const Frame done = top();
        m_frames.pop_back();
        Frame& outer = top();
        if (done.pictures == 0) {
            outer.perRound = capped(outer.perRound + done.rounds * done.perRound);
            return;
        }
        // Its rounds in all: what the loops around it ask for, and no more
        // than a step's blocks allow.
        uint64_t rounds = done.rounds;
        for (const Frame& around : m_frames) rounds = std::min<uint64_t>(rounds * around.rounds, kCap);
        const uint64_t perBlocks =
            (SurfaceDecoderMNG::StepBudget::kMaxBlocks + done.pictures - 1) / done.pictures;
        rounds = std::min(rounds, perBlocks);
        outer.bounded = capped(outer.bounded + done.bounded + rounds * done.perRound);
        outer.pictures = capped(outer.pictures + done.pictures);
    }

    std::vector<Frame> m_frames;
};

}  // namespace

SurfaceDecoderMNG::StepBudget::StepBudget() : m_outer(t_budget) {
    t_budget = this;
}

SurfaceDecoderMNG::StepBudget::~StepBudget() {
    t_budget = m_outer;
}

SurfaceDecoderMNG::StepBudget* SurfaceDecoderMNG::StepBudget::current() {
    return t_budget;
}

bool SurfaceDecoderMNG::StepBudget::takeBlock(size_t length) {
    if (m_spent) return false;
    if (++m_blocks > kMaxBlocks) {
        spend("blocks");
    } else if ((m_bytes += length) > kMaxBytes) {
        spend("bytes");
    }
    return !m_spent;
}

void SurfaceDecoderMNG::StepBudget::drawRow(uint32_t pixels) {
    if (!m_spent && (m_canvasPixels += pixels) > kMaxCanvasPixels) spend("canvas rows");
}

void SurfaceDecoderMNG::StepBudget::spend(const char* what) {
    m_spent = true;
    base::Log::error(TRACE_UI_ENGINE, "MNG step stopped: more %s than one frame may take", what);
}

SurfaceDecoderMNG::Blocks::~Blocks() {
    for (const auto& block : m_held) std::free(block.first);
}

SurfaceDecoderMNG::Blocks::Use::Use(Blocks& blocks) : m_outer(t_blocks) {
    t_blocks = &blocks;
}

SurfaceDecoderMNG::Blocks::Use::~Use() {
    t_blocks = m_outer;
}

void* SurfaceDecoderMNG::allocate(size_t length) {
    if (length > kMaxBlock) return nullptr;
    Blocks* blocks = t_blocks;
    if (blocks && blocks->m_bytes + length > Blocks::kMaxHeldBytes) {
        base::Log::error(TRACE_UI_ENGINE, "MNG block of %zu bytes refused: libmng holds %zu", length,
                         blocks->m_bytes);
        return nullptr;
    }
    if (StepBudget* budget = t_budget; budget && !budget->takeBlock(length)) return nullptr;
    void* block = std::calloc(1, length);
    if (block && blocks) {
        blocks->m_held.emplace(block, length);
        blocks->m_bytes += length;
    }
    return block;
}

void SurfaceDecoderMNG::release(void* pointer, size_t) {
    if (Blocks* blocks = t_blocks) {
        const auto held = blocks->m_held.find(pointer);
        if (held != blocks->m_held.end()) {
            blocks->m_bytes -= held->second;
            blocks->m_held.erase(held);
        }
    }
    std::free(pointer);
}

mng_data_struct* SurfaceDecoderMNG::newHandle(void* userData) {
    return mng_initialize(userData, allocate, release, acceptTrace);
}

bool SurfaceDecoderMNG::acceptChunks(const uint8_t* bytes, size_t length) {
    static const char* const kSized[] = {"MHDR", "IHDR", "JHDR", "BASI"};
    static const char* const kOpening[] = {"IHDR", "JHDR", "BASI", "DHDR"};
    // The pictures libmng decodes anew on each round.
    static const char* const kPictures[] = {"IHDR", "JHDR", "BASI"};
    // Chunks that draw stored pictures again, with no new pixels to decode.
    static const char* const kDrawing[] = {"SHOW", "PAST", "CLON", "MAGN", "DHDR"};

    bool open = false;
    int pictures = 0;
    uint64_t largest = 0;
    const bool shaped =
        forEachChunk(bytes, length, [&](const uint8_t* type, const uint8_t* body, size_t size) {
            if (isAnyOf(type, kSized) && size >= 8) {
                const uint32_t width = bigEndian(body), height = bigEndian(body + 4);
                if (!acceptSize("MNG", width, height)) return false;
                // An embedded picture without pixels made libmng copy from a
                // null buffer; only the animation's own header may leave its
                // size open.
                if (!isType(type, "MHDR") && (width == 0 || height == 0)) {
                    base::Log::error(TRACE_UI_ENGINE, "MNG image refused: an embedded image of %ux%u", width,
                                     height);
                    return false;
                }
                largest = std::max(largest, uint64_t(width) * height);
            }
            // An embedded image left open before the next one or the end: in a
            // repeated sequence libmng then loops for up to 2^31 rounds without
            // a frame, a delay or a call back into us.
            const bool opening = isAnyOf(type, kOpening);
            if (open && (opening || isType(type, "MEND"))) {
                base::Log::error(TRACE_UI_ENGINE, "MNG image refused: an embedded image has no end");
                return false;
            }
            // Framing modes run from 0 to 4; libmng spun the same way on others.
            if (isType(type, "FRAM") && size > 0 && body[0] > 4) {
                base::Log::error(TRACE_UI_ENGINE, "MNG image refused: framing mode %d", body[0]);
                return false;
            }
            if (opening) open = true;
            if (opening) ++pictures;
            if (isType(type, "IEND")) open = false;
            return true;
        });
    if (!shaped) return false;
    // Without a picture a repeated sequence has nothing to wait for either.
    if (pictures == 0) {
        base::Log::error(TRACE_UI_ENGINE, "MNG image refused: no picture");
        return false;
    }

    RepeatedWork work;
    const uint64_t drawCost = 1 + largest / 2;
    const bool nested =
        forEachChunk(bytes, length, [&](const uint8_t* type, const uint8_t* body, size_t size) {
            if (isType(type, "LOOP") && size >= 5) {
                // Nest level, rounds and, for loops that end on a condition,
                // the most rounds: the larger of the two counts.
                uint64_t rounds = bigEndian(body + 1);
                if (size >= 14) rounds = std::max<uint64_t>(rounds, bigEndian(body + 10));
                work.add(1);
                work.open(body[0], rounds);
            } else if (isType(type, "ENDL") && size >= 1) {
                // Replayed on every round, even of an empty loop.
                work.add(1);
                if (!work.close(body[0])) {
                    base::Log::error(TRACE_UI_ENGINE, "MNG image refused: loops that do not nest");
                    return false;
                }
            } else if (isType(type, "TERM") && size >= 10 && body[0] == 3) {
                // Action 3 repeats what follows, up to its most rounds.
                work.add(1);
                work.open(RepeatedWork::kTerm, bigEndian(body + 6));
            } else if (isAnyOf(type, kPictures)) {
                work.picture();
            } else {
                work.add(isAnyOf(type, kDrawing) ? drawCost : 1);
            }
            return true;
        });
    if (!nested) return false;
    const uint64_t total = work.finish();
    if (total > kMaxRepeatedWork) {
        base::Log::error(TRACE_UI_ENGINE, "MNG image refused: repeated sequences of more than %llu steps",
                         static_cast<unsigned long long>(kMaxRepeatedWork));
        return false;
    }
    return true;
}

bool SurfaceDecoderMNG::decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) {
    if (!data || data->size() < 8 || std::memcmp(data->data(), kSignature, 8) != 0) return false;
    if (!acceptChunks(data->data(), size_t(data->size()))) return false;
    SizePass pass{data->data(), uint32_t(data->size()), 0, 0, 0};
    Blocks blocks;
    Blocks::Use use(blocks);
    if (mng_handle handle = newHandle(&pass)) {
        mng_set_doprogressive(handle, MNG_FALSE);
        mng_set_suspensionmode(handle, MNG_TRUE);
        mng_setcb_openstream(handle, accept);
        mng_setcb_closestream(handle, accept);
        mng_setcb_readdata(handle, readData);
        mng_setcb_processheader(handle, processHeader);
        mng_setcb_getcanvasline(handle, noLine);
        mng_setcb_refresh(handle, acceptRefresh);
        mng_setcb_gettickcount(handle, noTicks);
        mng_setcb_settimer(handle, acceptTimer);
        mng_setcb_processterm(handle, acceptTerm);
        mng_setcb_errorproc(handle, silentError);
        mng_readdisplay(handle);
        mng_cleanup(&handle);
    }
    if (pass.width <= 0 || pass.height <= 0) return false;
    if (request.mode == 0) {
        request.size = Size{pass.width, pass.height};
        return true;
    }
    std::shared_ptr<Surface> surface = createSurfaceFor(
        pass.width, pass.height, Surface::HasAlpha | (request.fast ? Surface::FastDecode : 0u));
    if (!surface) return false;
    request.surface = surface;
    surface->setController(std::make_shared<SurfaceControllerMNG>(surface, data, pass.width, pass.height));
    return true;
}

base::Variant SurfaceDecoderMNG::libraryInfo() {
    base::Variant info;
    info["name"] = "libmng";
    info["compiled"] = MNG_VERSION_TEXT;
    const char* runtime = mng_version_text();
    info["runtime"] = runtime ? base::Variant(runtime) : base::Variant();
    return info;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
