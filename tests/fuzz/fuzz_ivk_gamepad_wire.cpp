// What Wi-Fi gamepads and the announcing process send: datagrams of any
// bytes become events in a full ring that keeps its bound, and queue
// messages of any bytes give texts within their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CGamepadUDPServer.h"
#include "IVKWiFiControllerConnector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _RemoteConnectionEvent message{};
    memcpy(message.deviceName, data,
           size < CGamepadUDPServer::kMessageText ? size : CGamepadUDPServer::kMessageText);
    std::string name, address;
    CGamepadUDPServer::MessageFields(message, name, address);
    if (name.size() >= sizeof message.deviceName || address.size() >= sizeof message.address)
        __builtin_trap();

    _IVKDetailDevInfo record{};
    IVKWiFiControllerConnector connector(&record);
    connector.Open();
    for (size_t offset = 0; offset < size; offset += 16) {
        const _IVKControllerEvent event = CGamepadUDPServer::DecodeRecord(data + offset, size - offset);
        if (event.time != 0) __builtin_trap();
        connector.t_OnReceived(&event);
    }
    if (connector.m_GetAvailableInputEventCnt() > 255) __builtin_trap();
    return 0;
}
