#include "ZLib.h"

#include <zlib.h>

#include <climits>

#include "Base64.h"

namespace quorvex {
namespace base {
namespace {

constexpr int kChunk = 1024;
constexpr int kGzipWindowBits = 15 + 16;

enum class Wrapper { Zlib, Gzip };

// The output side of both engines: the text or buffer is emptied first and
// then grows chunk by chunk.
struct StringSink {
    std::string& out;
    void clear(size_t reserveBytes) {
        out.clear();
        out.reserve(reserveBytes);
    }
    void append(const unsigned char* bytes, int n) { out.append(reinterpret_cast<const char*>(bytes), n); }
};

struct BufferSink {
    DataBuffer& out;
    void clear(size_t reserveBytes) {
        out.reset();
        if (reserveBytes) out.reserve(static_cast<int>(reserveBytes));
    }
    void append(const unsigned char* bytes, int n) { out.append(bytes, n); }
};

// zlib's avail_in is 32-bit; inputs larger than that cannot be offered whole.
bool fitsStream(size_t length) {
    return length <= UINT_MAX && length <= static_cast<size_t>(INT_MAX);
}

template <typename Sink>
ZVErr deflateAll(Sink sink, const unsigned char* in, size_t length, Wrapper wrapper) {
    if (!fitsStream(length)) return ZVErr(ZVErr_Bad);
    z_stream stream = {};
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(length);
    const int init = wrapper == Wrapper::Zlib
                         ? deflateInit(&stream, 9)
                         : deflateInit2(&stream, 9, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) return ZVErr(ZVErr_Bad);
    sink.clear(length / 2);
    unsigned char chunk[kChunk];
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = kChunk;
        const int rc = deflate(&stream, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            deflateEnd(&stream);
            return ZVErr(ZVErr_Bad);
        }
        sink.append(chunk, kChunk - static_cast<int>(stream.avail_out));
        if (rc == Z_STREAM_END) {
            deflateEnd(&stream);
            return ZVErr();
        }
    }
}

template <typename Sink>
ZVErr inflateAll(Sink sink, const unsigned char* in, size_t length, Wrapper wrapper, size_t maxOutput) {
    if (!fitsStream(length)) return ZVErr(ZVErr_Bad);
    z_stream stream = {};
    const int init = wrapper == Wrapper::Zlib ? inflateInit(&stream) : inflateInit2(&stream, kGzipWindowBits);
    if (init != Z_OK) return ZVErr(ZVErr_Bad);
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(length);
    sink.clear(0);
    unsigned char chunk[kChunk];
    size_t produced = 0;
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = kChunk;
        // Truncated input ends in Z_BUF_ERROR once the input is used up;
        // corrupt data, a wrong wrapper or a dictionary request fail here too.
        const int rc = inflate(&stream, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&stream);
            return ZVErr(ZVErr_Bad);
        }
        const int n = kChunk - static_cast<int>(stream.avail_out);
        // Buffers hold less than 2 GiB whatever the caller allows.
        produced += static_cast<size_t>(n);
        if (produced > maxOutput || produced >= static_cast<size_t>(INT_MAX)) {
            inflateEnd(&stream);
            return ZVErr(ZVErr_Bad);
        }
        sink.append(chunk, n);
        if (rc != Z_STREAM_END) continue;
        // A gzip file may hold several members one after the other, and its
        // content is all of them; anything else left over means the input
        // is not what its sender made.
        if (stream.avail_in == 0 || wrapper == Wrapper::Zlib || inflateReset(&stream) != Z_OK) {
            inflateEnd(&stream);
            return stream.avail_in == 0 ? ZVErr() : ZVErr(ZVErr_Bad);
        }
    }
}

const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

ZVErr ZLib::compress(std::string& out, const std::string& in) {
    return deflateAll(StringSink{out}, bytesOf(in), in.size(), Wrapper::Zlib);
}

ZVErr ZLib::compress(DataBuffer& out, const DataBuffer& in) {
    return deflateAll(BufferSink{out}, in.data(), in.size(), Wrapper::Zlib);
}

ZVErr ZLib::gzip(std::string& out, const std::string& in) {
    return deflateAll(StringSink{out}, bytesOf(in), in.size(), Wrapper::Gzip);
}

ZVErr ZLib::gzip(DataBuffer& out, const DataBuffer& in) {
    return deflateAll(BufferSink{out}, in.data(), in.size(), Wrapper::Gzip);
}

ZVErr ZLib::uncompress(std::string& out, const std::string& in, size_t maxOutput) {
    return inflateAll(StringSink{out}, bytesOf(in), in.size(), Wrapper::Zlib, maxOutput);
}

ZVErr ZLib::uncompress(DataBuffer& out, const DataBuffer& in, size_t maxOutput) {
    return inflateAll(BufferSink{out}, in.data(), in.size(), Wrapper::Zlib, maxOutput);
}

ZVErr ZLib::gunzip(std::string& out, const std::string& in, size_t maxOutput) {
    return inflateAll(StringSink{out}, bytesOf(in), in.size(), Wrapper::Gzip, maxOutput);
}

ZVErr ZLib::gunzip(DataBuffer& out, const DataBuffer& in, size_t maxOutput) {
    return inflateAll(BufferSink{out}, in.data(), in.size(), Wrapper::Gzip, maxOutput);
}

ZVErr ZLib::compressBase64(std::string& out, const std::string& in) {
    std::string compressed;
    ZVErr result = compress(compressed, in);
    if (result.code() == ZVErr_OK) out = Base64::encode(compressed);
    return result;
}

ZVErr ZLib::compressBase64(DataBuffer& out, const DataBuffer& in) {
    DataBuffer compressed;
    ZVErr result = compress(compressed, in);
    if (result.code() == ZVErr_OK) out = compressed.encode(DataBuffer::Base64);
    return result;
}

ZVErr ZLib::uncompressBase64(std::string& out, const std::string& in, size_t maxOutput) {
    return uncompress(out, Base64::decode(in), maxOutput);
}

ZVErr ZLib::uncompressBase64(DataBuffer& out, const DataBuffer& in, size_t maxOutput) {
    return uncompress(out, in.decode(DataBuffer::Base64), maxOutput);
}

}  // namespace base
}  // namespace quorvex
