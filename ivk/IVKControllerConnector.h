#ifndef IVK_IVKCONTROLLERCONNECTOR_H
#define IVK_IVKCONTROLLERCONNECTOR_H

#include "ControllerState.h"
#include "IVKConnector.h"
#include "IVKControllerTypes.h"

// One absolute axis of a controller.
struct IVKAbsInfo {
    int code;  // -1 when the controller lacks the axis
    int minimum;
    int maximum;
    int fuzz;
    int flat;
    int centre;
};

// The connector of a wired controller: its Linux event device, with the
// buttons numbered as a joystick driver does (gamepads renumbered) and the
// axes' ranges. Reads wait at most 100 ms.
class IVKControllerConnector : public IVKConnector {
public:
    static const int kKeyFirst = 0x100;
    static const int kKeyCount = 96;
    static const int kAxisCount = 31;

    explicit IVKControllerConnector(const _IVKDetailDevInfo* record);
    ~IVKControllerConnector() override;
    int Create() override { return IVK_OK; }
    void Destroy() override {}
    // IVK_OK (also when open already) or IVK_ERR_CREATE_DEVICE.
    int Open() override;
    int Write(void* buffer, unsigned int size) override;
    int Control(int request, void* argument, int& result) override;
    void Close() override;
    using IVKConnector::Read;
    // Up to size / 16 events (buttons and axes only) into buffer, count set.
    // IVK_OK, IVK_ERR_INVALID_PARAM, IVK_ERR_NOT_FOUND, IVK_ERR_TIMEOUT,
    // IVK_ERR_WAIT or IVK_ERR_READ.
    int Read(void* buffer, unsigned int size, int& count);
    // Null for a code outside 0..30 or an axis the controller lacks.
    const IVKAbsInfo* GetABSInfo(int code) const;
    // The live buttons and axes; 0, or -1.
    int GetState(ControllerState* state);

    // Numbers the buttons of a key bit set (bit n of the bytes = key code n):
    // joystick and gamepad buttons first, then the miscellaneous ones; full
    // gamepads get the fixed numbers of their menu and thumb buttons.
    void m_NumberButtons(const unsigned char* keyBits, unsigned int size);
    int m_NormalizeButtonCode(int keyCode) const;
    // value's place within minimum..maximum on newMinimum..newMaximum; 0
    // for an empty range.
    static float m_ConvertToNewRange(long value, long minimum, long maximum, long newMinimum,
                                     long newMaximum);

    int m_fileDesc;
    int m_nkey;
    int m_keymap[kKeyCount];
    IVKAbsInfo m_abs[kAxisCount];

protected:
    int m_Select(int forWrite);
    int m_ReadJoystickEvent(_IVKControllerEvent* event, int& count);
    int m_ReadJoystickEventEx(_IVKControllerEvent* events, int n, int& count);

private:
    void m_ReadAxes();
    void m_Reset();
};

#endif
