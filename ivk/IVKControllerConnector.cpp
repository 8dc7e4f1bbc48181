#include "IVKControllerConnector.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IVKLog.h"

namespace {

const int kKeyBytes = 3072;
const int kAbsBytes = 256;

bool BitSet(const unsigned char* bits, unsigned int size, int bit) {
    return bit >= 0 && static_cast<unsigned int>(bit / 8) < size && (bits[bit / 8] >> (bit % 8)) & 1;
}

}  // namespace

IVKControllerConnector::IVKControllerConnector(const _IVKDetailDevInfo* record)
    : IVKConnector(record), m_fileDesc(-1) {
    m_kind = 2;
    m_Reset();
}

IVKControllerConnector::~IVKControllerConnector() {
    Close();
}

void IVKControllerConnector::m_Reset() {
    m_nkey = 0;
    for (int& entry : m_keymap) entry = -1;
    // Absent until the device says otherwise: a controller whose axis bits
    // cannot be read has no axes, not 31 of range 0..0.
    memset(m_abs, 0, sizeof m_abs);
    for (IVKAbsInfo& entry : m_abs) entry.code = -1;
}

int IVKControllerConnector::Open() {
    if (m_fileDesc >= 0) return IVK_OK;
    const int fd = open(m_handler, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Cannot open device file. fd = [%d], path = [%s]", fd, m_handler);
        return IVK_ERR_CREATE_DEVICE;
    }
    m_fileDesc = fd;
    m_ReadAxes();
    std::vector<unsigned char> keys(kKeyBytes, 0);
    if (ioctl(m_fileDesc, EVIOCGBIT(EV_KEY, kKeyBytes), keys.data()) < 0) return IVK_OK;
    m_NumberButtons(keys.data(), kKeyBytes);
    return IVK_OK;
}

void IVKControllerConnector::m_ReadAxes() {
    unsigned char bits[kAbsBytes] = {};
    if (ioctl(m_fileDesc, EVIOCGBIT(EV_ABS, kAbsBytes), bits) < 0) return;
    for (int code = 0; code < kAxisCount; ++code) {
        IVKAbsInfo& entry = m_abs[code];
        if (!BitSet(bits, sizeof bits, code)) {
            entry.code = -1;
            continue;
        }
        input_absinfo info{};
        if (ioctl(m_fileDesc, EVIOCGABS(code), &info) < 0) {
            IVK_LOG(IVK_LOG_ERROR, "ERROR: Get ABS Info!");
            continue;
        }
        // The device's ranges are its own: their sum may not fit an int.
        const int centre = static_cast<int>((static_cast<int64_t>(info.minimum) + info.maximum) / 2);
        entry = {code, info.minimum, info.maximum, info.fuzz, info.flat, centre};
        IVK_LOG(IVK_LOG_DEBUG, "INFO: Get ABS Info. code = [0x%x], minimum = [%d], maximum = [%d]", code,
                info.minimum, info.maximum);
    }
}

void IVKControllerConnector::m_NumberButtons(const unsigned char* keyBits, unsigned int size) {
    auto number = [&](int code) {
        int& entry = m_keymap[code - kKeyFirst];
        entry = BitSet(keyBits, size, code) ? m_nkey++ : -1;
    };
    for (int code = BTN_JOYSTICK; code < KEY_MAX && code <= 337; ++code) number(code);
    for (int code = BTN_MISC; code < BTN_JOYSTICK; ++code) number(code);
    IVK_LOG(IVK_LOG_DEBUG, "< m_nkey=[%d] >", m_nkey);

    auto has = [&](int code) { return m_keymap[code - kKeyFirst] != -1; };
    auto set = [&](int code, int button) { m_keymap[code - kKeyFirst] = button; };
    if (!(has(BTN_A) && has(BTN_B) && has(BTN_X) && has(BTN_Y) && has(BTN_START) && has(BTN_MODE))) return;
    if (has(BTN_BACK))
        set(BTN_BACK, 12);
    else if (has(BTN_SELECT))
        set(BTN_SELECT, 12);
    set(BTN_START, 13);
    set(BTN_THUMBL, 10);
    set(BTN_THUMBR, 11);
    set(BTN_MODE, 14);
}

int IVKControllerConnector::m_NormalizeButtonCode(int keyCode) const {
    if (keyCode < kKeyFirst || keyCode >= kKeyFirst + kKeyCount) return -1;
    return m_keymap[keyCode - kKeyFirst];
}

float IVKControllerConnector::m_ConvertToNewRange(long value, long minimum, long maximum, long newMinimum,
                                                  long newMaximum) {
    // The differences are taken in 64 bits: a device may report any 32-bit
    // value and range, and a value beyond its range would otherwise wrap.
    if (maximum == minimum) return 0.0f;
    const int64_t low = std::min<int64_t>(minimum, maximum), high = std::max<int64_t>(minimum, maximum);
    const int64_t within = std::min<int64_t>(std::max<int64_t>(value, low), high);
    const float offset = static_cast<float>(within - static_cast<int64_t>(minimum));
    const float span = static_cast<float>(static_cast<int64_t>(maximum) - static_cast<int64_t>(minimum));
    const float newSpan =
        static_cast<float>(static_cast<int64_t>(newMaximum) - static_cast<int64_t>(newMinimum));
    return offset * newSpan / span + static_cast<float>(newMinimum);
}

int IVKControllerConnector::m_Select(int forWrite, long timeoutUs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_fileDesc, &set);
    timeval timeout{timeoutUs / 1000000, timeoutUs % 1000000};
    const int ready =
        select(m_fileDesc + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &timeout);
    if (ready < 0) return errno == EINTR ? IVK_ERR_TIMEOUT : IVK_ERR_WAIT;
    return ready > 0 ? IVK_OK : IVK_ERR_TIMEOUT;
}

int IVKControllerConnector::Read(void* buffer, unsigned int size, int& count) {
    count = 0;
    if (!buffer || size < sizeof(_IVKControllerEvent)) return IVK_ERR_INVALID_PARAM;
    if (m_fileDesc < 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: m_fileDesc < 0");
        return IVK_ERR_NOT_FOUND;
    }
    _IVKControllerEvent* events = static_cast<_IVKControllerEvent*>(buffer);
    const unsigned int n = size / sizeof(_IVKControllerEvent);
    return n == 1 ? m_ReadJoystickEvent(events, count)
                  : m_ReadJoystickEventEx(events, static_cast<int>(n), count);
}

namespace {

bool Convert(const input_event& raw, const IVKControllerConnector& connector, _IVKControllerEvent& event) {
    if (raw.type != EV_KEY && raw.type != EV_ABS) return false;
    event.time = 0;
    event.type = raw.type;
    event.code = raw.type == EV_KEY ? connector.m_NormalizeButtonCode(raw.code) : raw.code;
    event.value = raw.value;
    return true;
}

}  // namespace

int IVKControllerConnector::m_ReadJoystickEvent(_IVKControllerEvent* event, int& count) {
    // Records that are neither buttons nor axes are passed over, but a
    // device that sends only those (synchronisation reports without end)
    // must not hold the reader: one read takes at most kPassRecords records
    // within one wait's time, and leaves as soon as its reader is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSelectTimeoutUs);
    for (int records = 0; records < kPassRecords && !t_StopAsked(); ++records) {
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) break;
        const int ready = m_Select(0, left);
        if (ready != IVK_OK) return ready;
        input_event raw{};
        if (read(m_fileDesc, &raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) return IVK_ERR_READ;
        if (!Convert(raw, *this, *event)) continue;
        count = 1;
        IVK_TRACE("*** EV : time=[%u] type=[%d] code=[%d] value=[%d] ***", event->time, event->type,
                  event->code, event->value);
        return IVK_OK;
    }
    return IVK_ERR_TIMEOUT;
}

int IVKControllerConnector::m_ReadJoystickEventEx(_IVKControllerEvent* events, int n, int& count) {
    const int ready = m_Select(0);
    if (ready != IVK_OK) return ready;
    // The kernel's records are larger than ours on 64-bit machines: read as
    // many as the caller's slots hold.
    std::vector<input_event> raw(n);
    const ssize_t got = read(m_fileDesc, raw.data(), raw.size() * sizeof(input_event));
    if (got <= 0) return IVK_ERR_READ;
    const size_t whole = static_cast<size_t>(got) / sizeof(input_event);
    for (size_t i = 0; i < whole; ++i) {
        if (!Convert(raw[i], *this, events[count])) continue;
        IVK_TRACE("*** EV[%d] : type=[%d] code=[%d] value=[%d] ***", count, events[count].type,
                  events[count].code, events[count].value);
        ++count;
    }
    return IVK_OK;
}

int IVKControllerConnector::Write(void* buffer, unsigned int size) {
    if (size == 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: size is 0.");
        return IVK_OK;
    }
    if (m_fileDesc < 0 || !buffer) return IVK_ERR_WRITE;
    const char* bytes = static_cast<const char*>(buffer);
    unsigned int written = 0;
    while (written < size) {
        const ssize_t done = write(m_fileDesc, bytes + written, size - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return IVK_ERR_WRITE;
        written += static_cast<unsigned int>(done);
    }
    return IVK_OK;
}

int IVKControllerConnector::Control(int request, void* argument, int& result) {
    if (m_fileDesc < 0) return IVK_ERR_CONTROL;
    const int answer =
        ioctl(m_fileDesc, static_cast<unsigned long>(static_cast<unsigned int>(request)), argument);
    IVK_LOG(IVK_LOG_INFO, "INFO: ioctl() = [%d].", answer);
    if (answer < 0) return IVK_ERR_CONTROL;
    result = answer;
    return IVK_OK;
}

void IVKControllerConnector::Close() {
    if (m_fileDesc < 0) return;
    IVK_LOG(IVK_LOG_INFO, "INFO: Close m_fileDesc = [%d].", m_fileDesc);
    close(m_fileDesc);
    m_fileDesc = -1;
    m_Reset();
}

const IVKAbsInfo* IVKControllerConnector::GetABSInfo(int code) const {
    if (code < 0 || code >= kAxisCount || m_abs[code].code == -1) return nullptr;
    return &m_abs[code];
}

int IVKControllerConnector::GetState(ControllerState* state) {
    if (!state || m_fileDesc < 0) return -1;
    std::vector<unsigned char> down(kKeyBytes, 0);
    if (ioctl(m_fileDesc, EVIOCGKEY(kKeyBytes), down.data()) < 0) return -1;
    std::vector<float> buttons, axes;
    for (int code = BTN_JOYSTICK; code <= 337; ++code)
        if (m_keymap[code - kKeyFirst] != -1)
            buttons.push_back(BitSet(down.data(), kKeyBytes, code) ? 1.0f : 0.0f);
    unsigned char bits[kAbsBytes] = {};
    if (ioctl(m_fileDesc, EVIOCGBIT(EV_ABS, kAbsBytes), bits) < 0) return -1;
    for (int code = 0; code < kAxisCount; ++code) {
        if (!BitSet(bits, sizeof bits, code)) continue;
        input_absinfo info{};
        if (ioctl(m_fileDesc, EVIOCGABS(code), &info) < 0) continue;
        switch (code) {
            case ABS_X:
            case ABS_Y:
            case ABS_RX:
            case ABS_RY:
                axes.push_back(m_ConvertToNewRange(info.value, info.minimum, info.maximum, -1, 1));
                break;
            case ABS_HAT0X:
            case ABS_HAT0Y:
                buttons.push_back(info.value == info.minimum ? 1.0f : 0.0f);
                buttons.push_back(info.value != info.minimum && info.value == info.maximum ? 1.0f : 0.0f);
                break;
            default:
                axes.push_back(m_ConvertToNewRange(info.value, info.minimum, info.maximum, 0, 1));
        }
    }
    state->SetButtonsData(buttons.data(), static_cast<unsigned int>(buttons.size()));
    state->SetAxesData(axes.data(), static_cast<unsigned int>(axes.size()));
    return 0;
}
