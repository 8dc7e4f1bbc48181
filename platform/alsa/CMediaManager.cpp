#include "CMediaManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

IRenderer::~IRenderer() {}

namespace {

const size_t kRingBytes = 16384;
// A quarter of the ring: the writer, holding at 11264 bytes, always finds
// room, and few wake-ups cost the host little.
const auto kTick = std::chrono::milliseconds(20);

std::mutex gConfigLock;
std::string gOutputPath;
MediaCommon::APP_INFO_ gLastApplication{-2, 0, 0, "", false};
std::atomic<bool> gAvailable(true);
std::atomic<long> gPlayed(0);
std::atomic<long> gRefused(0);

void PutLE(unsigned char* out, uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out[index] = static_cast<unsigned char>(value >> (8 * index));
}

// The audio output: a ring the writer fills and a thread drains at the
// format's byte rate into a WAV file (header sizes kept current).
class WavAudioRenderer : public IAudioRenderer {
public:
    int Open(IVKAudioFormat* format) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!format || m_open || format->sampleRate <= 0 || format->channels <= 0 ||
            format->bytesPerSample <= 0)
            return -1;
        m_frameBytes = format->channels * format->bytesPerSample;
        m_byteRate = static_cast<long>(format->sampleRate) * m_frameBytes;
        m_fill = m_head = 0;
        m_dataBytes = 0;
        {
            std::lock_guard<std::mutex> config(gConfigLock);
            m_file = gOutputPath.empty() ? nullptr : fopen(gOutputPath.c_str(), "wb");
        }
        if (m_file) m_WriteHeader(*format);
        m_format = *format;
        m_open = true;
        m_stop = false;
        m_drainer = std::thread([this] { m_Drain(); });
        return 0;
    }

    int Close() override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_open) return 0;
            m_stop = true;
        }
        m_wake.notify_all();
        m_drainer.join();
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_file) fclose(m_file);
        m_file = nullptr;
        m_open = false;
        return 0;
    }

    int Write(IVKAudioBlock* block) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_open || !block || !block->data || block->size < 0 ||
            static_cast<size_t>(block->size) > kRingBytes - m_fill) {
            ++gRefused;
            return -1;
        }
        const unsigned char* data = static_cast<const unsigned char*>(block->data);
        for (int index = 0; index < block->size; ++index)
            m_ring[(m_head + m_fill + index) % kRingBytes] = data[index];
        m_fill += static_cast<size_t>(block->size);
        return 0;
    }

    int GetBufferSize(int* size) override {
        if (size) *size = static_cast<int>(kRingBytes);
        return 0;
    }

    int GetBufferedSize(int* size, int) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (size) *size = static_cast<int>(m_fill);
        return 0;
    }

    int SetAcquireParameter(int, int) override { return 0; }
    int SetOpenParameter(int, int) override { return 0; }

private:
    void m_WriteHeader(const IVKAudioFormat& format) {
        unsigned char header[44] = {};
        memcpy(header, "RIFF", 4);
        PutLE(header + 4, 36 + m_dataBytes, 4);
        memcpy(header + 8, "WAVEfmt ", 8);
        PutLE(header + 16, 16, 4);
        PutLE(header + 20, 1, 2);
        PutLE(header + 22, static_cast<uint32_t>(format.channels), 2);
        PutLE(header + 24, static_cast<uint32_t>(format.sampleRate), 4);
        PutLE(header + 28, static_cast<uint32_t>(m_byteRate), 4);
        PutLE(header + 32, static_cast<uint32_t>(m_frameBytes), 2);
        PutLE(header + 34, static_cast<uint32_t>(format.bytesPerSample * 8), 2);
        memcpy(header + 36, "data", 4);
        PutLE(header + 40, m_dataBytes, 4);
        fseek(m_file, 0, SEEK_SET);
        fwrite(header, 1, sizeof header, m_file);
        fseek(m_file, 0, SEEK_END);
    }

    void m_Drain() {
        std::unique_lock<std::mutex> hold(m_lock);
        auto last = std::chrono::steady_clock::now();
        long credit = 0;
        std::vector<unsigned char> chunk;
        while (!m_stop) {
            m_wake.wait_for(hold, kTick);
            const auto now = std::chrono::steady_clock::now();
            const long due =
                static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() *
                                  m_byteRate / 1000000);
            if (due <= 0) continue;
            last = now;
            // Time without data is not owed later: an empty ring plays silence.
            credit = m_fill ? std::min<long>(credit + due, static_cast<long>(kRingBytes)) : 0;
            size_t take = std::min<size_t>(static_cast<size_t>(credit), m_fill);
            take -= take % static_cast<size_t>(m_frameBytes);
            if (!take) continue;
            chunk.resize(take);
            for (size_t index = 0; index < take; ++index)
                chunk[index] = m_ring[(m_head + index) % kRingBytes];
            m_head = (m_head + take) % kRingBytes;
            m_fill -= take;
            credit -= static_cast<long>(take);
            gPlayed += static_cast<long>(take);
            if (m_file) {
                fwrite(chunk.data(), 1, take, m_file);
                m_dataBytes += static_cast<uint32_t>(take);
                m_WriteHeader(m_format);
                fflush(m_file);
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_drainer;
    unsigned char m_ring[kRingBytes] = {};
    size_t m_head = 0;
    size_t m_fill = 0;
    bool m_open = false;
    bool m_stop = false;
    int m_frameBytes = 4;
    long m_byteRate = 192000;
    uint32_t m_dataBytes = 0;
    FILE* m_file = nullptr;
    IVKAudioFormat m_format{};
};

WavAudioRenderer& TheAudioRenderer() {
    static WavAudioRenderer* renderer = new WavAudioRenderer();
    return *renderer;
}

}  // namespace

CMediaManager::CMediaManager() {}

CMediaManager::~CMediaManager() {}

int CMediaManager::GetRenderer(int kind, IRenderer** renderer, MediaCommon::APP_INFO_* application) {
    {
        std::lock_guard<std::mutex> hold(gConfigLock);
        gLastApplication = application ? *application : MediaCommon::APP_INFO_{-2, 0, 0, "", false};
    }
    if (!renderer) return -1;
    *renderer = kind == 0 && gAvailable ? &TheAudioRenderer() : nullptr;
    return *renderer ? 0 : -1;
}

void CMediaManager::SetRendererAvailable(bool available) {
    gAvailable = available;
}

void CMediaManager::SetOutputPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(gConfigLock);
    gOutputPath = path;
}

long CMediaManager::PlayedBytes() {
    return gPlayed;
}

long CMediaManager::RefusedBlocks() {
    return gRefused;
}

MediaCommon::APP_INFO_ CMediaManager::LastApplication() {
    std::lock_guard<std::mutex> hold(gConfigLock);
    return gLastApplication;
}
