#ifndef IVK_IVKCONTROLLERFFEFFECT_H
#define IVK_IVKCONTROLLERFFEFFECT_H

#include <linux/input.h>

class IVKControllerConnector;

// Effect kinds: the index of a prepared effect.
enum IVKFFEffectKind {
    FF_EFFECT_CONSTANT = 0,
    FF_EFFECT_PERIODIC = 1,
    FF_EFFECT_SPRING = 2,
    FF_EFFECT_DAMPER = 3,
    FF_EFFECT_STRONG_RUMBLE = 4,
    FF_EFFECT_WEAK_RUMBLE = 5,
};

enum IVKFFControl {
    TYPE_FF_CTRL_STOP = 0,
    TYPE_FF_CTRL_PLAY = 1,
    TYPE_FF_CTRL_GAIN = 2,
    TYPE_FF_CTRL_AUTOCENTER_OFF = 3,
    TYPE_FF_CTRL_AUTOCENTER = 4,
};

// The force-feedback effects of one wired controller: one prepared effect
// per kind, uploaded to its event device, started, stopped and removed
// there. Callers serialise their calls.
class IVKControllerFFEffect {
public:
    static const int kKinds = 10;

    struct Entry {
        bool bIsSupported;
        bool bIsUploaded;
        ff_effect effect;
    };

    explicit IVKControllerFFEffect(IVKControllerConnector* connector);

    // Asks the device which effect types it plays and prepares their kinds.
    int CheckEffects();
    bool IsSupported(int kind);
    // seconds (at most 10) and strength (percent, at most 100) -1 keep the
    // effect's values. IVK_OK, IVK_ERR_INVALID_PARAM (not supported, or a
    // negative value other than -1) or IVK_ERR_FAIL.
    int UploadEffect(int kind, int seconds, int strength);
    // IVK_OK, IVK_ERR_INVALID_PARAM (not uploaded, unknown control or a
    // negative argument other than -1 for the autocentre) or IVK_ERR_FAIL.
    int ControlEffect(int kind, int control, int argument = 0);
    // IVK_OK, IVK_ERR_INVALID_PARAM (not uploaded) or IVK_ERR_FAIL; the
    // kind is back to its default.
    int RemoveEffect(int kind);
    // Removes every uploaded effect from the device.
    void ClearEffect();
    // IVK_OK, or IVK_ERR_FAIL for a kind without a default.
    int m_SetEffect2Default(int kind, int seconds);

    IVKControllerConnector* m_connector;
    Entry m_FFEffects[kKinds];

private:
    static bool Known(int kind) { return kind >= 0 && kind < kKinds; }
};

#endif
