#ifndef QUORVEX_VELMAR_SURFACEDECODERMNG_H
#define QUORVEX_VELMAR_SURFACEDECODERMNG_H

#include <unordered_map>

#include "SurfaceDecoder.h"

// libmng's handle (its mng_handle points to one).
struct mng_data_struct;

namespace quorvex {
namespace application {
namespace velmar {

// MNG animations through libmng. Decoding reads only the size, makes the
// surface and hangs a SurfaceControllerMNG on it; frames are drawn while
// the controller runs, one per tick of its timer. It does not encode.
class SurfaceDecoderMNG : public SurfaceDecoder {
public:
    bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) override;
    bool encodeSurface(const std::shared_ptr<Surface>&, WriteCallback, void*) override { return false; }
    std::vector<std::string> extensions() override { return {"mng"}; }
    base::Variant libraryInfo() override;

    // Whether libmng may be given the data, walked before it sees it: every
    // image header (the animation's own and its embedded pictures') has a
    // size a surface may take, every embedded picture ends before the next
    // one or the end of the animation, loops nest, and the sequences that
    // repeat without a picture (which no StepBudget sees) cost no more than
    // kMaxRepeatedWork.
    static bool acceptChunks(const uint8_t* bytes, size_t length);
    // In chunks replayed (some ten nanoseconds each); a chunk that draws a
    // stored picture also costs half a unit per pixel of the largest image.
    static constexpr uint64_t kMaxRepeatedWork = 1ull << 24;

    // libmng's memory: zero-filled, and no block beyond what the largest
    // accepted image needs (16-bit pixels take 8 bytes each), so a damaged
    // chunk cannot make libmng ask for gigabytes; libmng fails its step
    // when refused. Within a step the StepBudget has its say, and the
    // Blocks of the handle keep the account.
    static constexpr size_t kMaxBlock = 2 * kMaxImageBytes;
    static void* allocate(size_t length);
    static void release(void* pointer, size_t length);
    // A libmng handle on that memory for userData, its trace output
    // dropped; null when libmng refuses.
    static mng_data_struct* newHandle(void* userData);

    // The blocks one libmng handle holds. libmng leaves some behind on some
    // data (a row buffer of a BASI picture followed by pixel data), so the
    // ones left when the handle is cleaned up are freed with the Blocks; and
    // a handle holds no more than kMaxHeldBytes at once (pictures stored
    // frame after frame would take all memory), past which the allocator
    // refuses. Every call into libmng for the handle, its creation and
    // clean-up included, runs inside a Use of its Blocks.
    class Blocks {
    public:
        static constexpr size_t kMaxHeldBytes = 2 * kMaxBlock;

        Blocks() = default;
        ~Blocks();
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;

        // This thread's allocations and releases go to the Blocks while the
        // Use lives.
        class Use {
        public:
            explicit Use(Blocks& blocks);
            ~Use();
            Use(const Use&) = delete;
            Use& operator=(const Use&) = delete;

        private:
            Blocks* const m_outer;
        };

        size_t heldBytes() const { return m_bytes; }

    private:
        friend class SurfaceDecoderMNG;
        std::unordered_map<void*, size_t> m_held;
        size_t m_bytes = 0;
    };

    // What one call into libmng may do. libmng runs a sequence repeated
    // without a delay inside one call, for up to 2^31 rounds and more when
    // loops nest. Every round of a picture takes new blocks (its pixels)
    // and draws canvas rows, so counting both bounds the call: past the
    // budget the allocator refuses, and libmng ends the call with an error.
    // Reading new data starts the block count again (the chunks read take
    // blocks of their own); bytes and rows count over the whole call.
    class StepBudget {
    public:
        static constexpr uint32_t kMaxBlocks = 2048;
        static constexpr uint64_t kMaxBytes = 512ull << 20;
        static constexpr uint64_t kMaxCanvasPixels = 128ull << 20;

        // Applies to this thread's calls into libmng while it lives.
        StepBudget();
        ~StepBudget();
        StepBudget(const StepBudget&) = delete;
        StepBudget& operator=(const StepBudget&) = delete;

        // The budget of this thread's step; none outside a step.
        static StepBudget* current();
        // Whether a block of that many bytes may still be taken.
        bool takeBlock(size_t length);
        void drawRow(uint32_t pixels);
        void dataRead() { m_blocks = 0; }
        bool spent() const { return m_spent; }

    private:
        void spend(const char* what);

        StepBudget* const m_outer;
        uint32_t m_blocks = 0;
        uint64_t m_bytes = 0;
        uint64_t m_canvasPixels = 0;
        bool m_spent = false;
    };
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
