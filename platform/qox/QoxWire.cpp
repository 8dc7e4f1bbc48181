#include "QoxWire.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qox {
namespace wire {

namespace {

void putLength(std::string& out, uint32_t value) {
    const char bytes[4] = {char(value & 0xff), char(value >> 8 & 0xff), char(value >> 16 & 0xff),
                           char(value >> 24 & 0xff)};
    out.append(bytes, 4);
}

uint32_t getLength(const char* bytes) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool readAll(int fd, char* data, size_t count) {
    while (count > 0) {
        const ssize_t got = ::recv(fd, data, count, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        count -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t put = ::send(fd, data, count, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        count -= size_t(put);
    }
    return true;
}

}  // namespace

std::string encodeFields(const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& field : fields) {
        putLength(body, uint32_t(field.size()));
        body += field;
    }
    return body;
}

size_t bodySize(const std::vector<std::string>& fields) {
    size_t size = 0;
    for (const std::string& field : fields) size += 4 + field.size();
    return size;
}

bool decodeFields(const std::string& body, std::vector<std::string>& fields) {
    fields.clear();
    size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 4) return false;
        const uint32_t length = getLength(body.data() + at);
        at += 4;
        if (length > body.size() - at) return false;
        fields.emplace_back(body, at, length);
        at += length;
    }
    return true;
}

bool sendMessage(int fd, const std::vector<std::string>& fields) {
    if (bodySize(fields) > MAX_MESSAGE) return false;
    const std::string body = encodeFields(fields);
    std::string message;
    message.reserve(body.size() + 4);
    putLength(message, uint32_t(body.size()));
    message += body;
    return writeAll(fd, message.data(), message.size());
}

bool receiveMessage(int fd, std::vector<std::string>& fields) {
    char header[4];
    if (!readAll(fd, header, 4)) return false;
    const uint32_t length = getLength(header);
    if (length > MAX_MESSAGE) return false;
    std::string body(length, '\0');
    if (length && !readAll(fd, &body[0], length)) return false;
    return decodeFields(body, fields);
}

}  // namespace wire
}  // namespace qox
