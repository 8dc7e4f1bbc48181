#include "IVKControllerFFEffect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "IVKControllerConnector.h"
#include "IVKLog.h"

namespace {

const int kFFBitBytes = 128;
const int kMaxSeconds = 10;
const unsigned int kFull = 65535;

const char* const kKindNames[] = {"FF_EFFECT_CONSTANT", "FF_EFFECT_PERIODIC",      "FF_EFFECT_SPRING",
                                  "FF_EFFECT_DAMPER",   "FF_EFFECT_STRONG_RUMBLE", "FF_EFFECT_WEAK_RUMBLE"};

bool BitSet(const unsigned char* bits, int bit) {
    return (bits[bit / 8] >> (bit % 8)) & 1;
}

// percent of full, 0 to 100, as the unsigned scale of a 16-bit field.
unsigned int Scale(unsigned int percent, unsigned int full) {
    return std::min(percent, 100u) * full / 100;
}

void Condition(ff_effect& effect) {
    for (ff_condition_effect& condition : effect.u.condition) {
        condition.right_saturation = 0x7FFF;
        condition.left_saturation = 0x7FFF;
        condition.right_coeff = 0x2000;
        condition.left_coeff = 0x2000;
        condition.deadband = 0;
        condition.center = 0;
    }
}

void Envelope(ff_envelope& envelope) {
    envelope.attack_length = 256;
    envelope.attack_level = 0;
    envelope.fade_length = 256;
    envelope.fade_level = 0;
}

}  // namespace

IVKControllerFFEffect::IVKControllerFFEffect(IVKControllerConnector* connector) : m_connector(connector) {
    memset(m_FFEffects, 0, sizeof m_FFEffects);
}

int IVKControllerFFEffect::CheckEffects() {
    if (!m_connector) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: removeFFEffect(), m_connector = NULL.");
        return IVK_ERR_FAIL;
    }
    unsigned char bits[kFFBitBytes] = {};
    int result = 0;
    if (m_connector->Control(static_cast<int>(EVIOCGBIT(EV_FF, kFFBitBytes)), bits, result) != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Control(EVIOCGBIT(EV_FF)).");
        return IVK_ERR_FAIL;
    }
    if (result == -1) return IVK_ERR_FAIL;
    const struct {
        int bit;
        int kinds[2];
    } types[] = {
        {FF_RUMBLE, {FF_EFFECT_STRONG_RUMBLE, FF_EFFECT_WEAK_RUMBLE}},
        {FF_PERIODIC, {FF_EFFECT_PERIODIC, -1}},
        {FF_CONSTANT, {FF_EFFECT_CONSTANT, -1}},
        {FF_SPRING, {FF_EFFECT_SPRING, -1}},
        {FF_DAMPER, {FF_EFFECT_DAMPER, -1}},
    };
    for (const auto& type : types) {
        if (!BitSet(bits, type.bit)) continue;
        for (int kind : type.kinds)
            if (kind >= 0 && m_SetEffect2Default(kind, 1) == IVK_OK) m_FFEffects[kind].bIsSupported = true;
    }
    return IVK_OK;
}

bool IVKControllerFFEffect::IsSupported(int kind) {
    if (!Known(kind)) return false;
    IVK_LOG(IVK_LOG_INFO, "INFO: m_FFEffects[%d].bIsSupported = [%d].", kind, m_FFEffects[kind].bIsSupported);
    return m_FFEffects[kind].bIsSupported;
}

int IVKControllerFFEffect::m_SetEffect2Default(int kind, int seconds) {
    if (kind < 0 || kind > 8) return IVK_ERR_FAIL;
    if (kind > FF_EFFECT_WEAK_RUMBLE) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Not supported.");
        return IVK_ERR_FAIL;
    }
    IVK_LOG(IVK_LOG_INFO, "INFO: make %s.", kKindNames[kind]);
    ff_effect& effect = m_FFEffects[kind].effect;
    switch (kind) {
        case FF_EFFECT_CONSTANT:
            effect.type = FF_CONSTANT;
            effect.direction = 0x6000;
            effect.u.constant.level = 0x2000;
            Envelope(effect.u.constant.envelope);
            break;
        case FF_EFFECT_PERIODIC:
            effect.type = FF_PERIODIC;
            effect.direction = 0x4000;
            effect.u.periodic.waveform = FF_SINE;
            effect.u.periodic.period = 25;
            effect.u.periodic.magnitude = 0x4000;
            effect.u.periodic.offset = 0;
            effect.u.periodic.phase = 0;
            Envelope(effect.u.periodic.envelope);
            effect.u.periodic.custom_len = 0;
            effect.u.periodic.custom_data = nullptr;
            break;
        case FF_EFFECT_SPRING:
        case FF_EFFECT_DAMPER:
            effect.type = kind == FF_EFFECT_SPRING ? FF_SPRING : FF_DAMPER;
            effect.direction = 0;
            Condition(effect);
            break;
        case FF_EFFECT_STRONG_RUMBLE:
        case FF_EFFECT_WEAK_RUMBLE:
            effect.type = FF_RUMBLE;
            effect.u.rumble.strong_magnitude = 0x8000;
            effect.u.rumble.weak_magnitude = kind == FF_EFFECT_WEAK_RUMBLE ? 0xC000 : 0;
            break;
    }
    effect.id = -1;
    effect.trigger.button = 0;
    effect.trigger.interval = 0;
    effect.replay.delay = 0;
    effect.replay.length = static_cast<uint16_t>(seconds * 1000);
    return IVK_OK;
}

int IVKControllerFFEffect::UploadEffect(int kind, int seconds, int strength) {
    if (!m_connector) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: UploadEffect(), m_connector = NULL.");
        return IVK_ERR_FAIL;
    }
    if (!Known(kind) || !m_FFEffects[kind].bIsSupported) return IVK_ERR_INVALID_PARAM;
    // A negative duration would wrap to a long one, a negative strength to
    // a large one.
    if (seconds < -1 || strength < -1) return IVK_ERR_INVALID_PARAM;
    // The record is changed on a copy: a refused upload leaves the prepared
    // effect as it was.
    ff_effect effect = m_FFEffects[kind].effect;
    if (seconds != -1) effect.replay.length = static_cast<uint16_t>(std::min(seconds, kMaxSeconds) * 1000);
    if (strength != -1) {
        // The strength sets each kind's own intensity: its magnitude, level
        // or saturation, never another field that happens to come first.
        const unsigned int percent = static_cast<unsigned int>(strength);
        switch (effect.type) {
            case FF_RUMBLE:
                effect.u.rumble.strong_magnitude = static_cast<uint16_t>(Scale(percent, kFull));
                break;
            case FF_CONSTANT:
                effect.u.constant.level = static_cast<int16_t>(Scale(percent, 0x7FFF));
                break;
            case FF_PERIODIC:
                effect.u.periodic.magnitude = static_cast<int16_t>(Scale(percent, 0x7FFF));
                break;
            default:
                for (ff_condition_effect& condition : effect.u.condition) {
                    condition.right_saturation = static_cast<uint16_t>(Scale(percent, kFull));
                    condition.left_saturation = condition.right_saturation;
                }
        }
    }
    int result = 0;
    if (m_connector->Control(static_cast<int>(EVIOCSFF), &effect, result) != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Control(EVIOCSFF).");
        return IVK_ERR_FAIL;
    }
    if (result == -1) return IVK_ERR_FAIL;
    // The device wrote the effect's id into the record; an uploaded effect
    // keeps its id when it is uploaded again.
    m_FFEffects[kind].effect = effect;
    m_FFEffects[kind].bIsUploaded = true;
    return IVK_OK;
}

int IVKControllerFFEffect::ControlEffect(int kind, int control, int argument) {
    if (!m_connector) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: removeFFEffect(), m_connector = NULL.");
        return IVK_ERR_FAIL;
    }
    if (!Known(kind) || !m_FFEffects[kind].bIsUploaded || control < 0 || control > TYPE_FF_CTRL_AUTOCENTER)
        return IVK_ERR_INVALID_PARAM;
    input_event event{};
    event.type = EV_FF;
    switch (control) {
        case TYPE_FF_CTRL_STOP:
        case TYPE_FF_CTRL_PLAY:
            event.code = static_cast<uint16_t>(m_FFEffects[kind].effect.id);
            event.value = control == TYPE_FF_CTRL_PLAY ? 1 : 0;
            break;
        case TYPE_FF_CTRL_GAIN:
            if (argument < 0) return IVK_ERR_INVALID_PARAM;
            event.code = FF_GAIN;
            event.value = static_cast<int32_t>(Scale(static_cast<unsigned int>(argument), kFull));
            break;
        case TYPE_FF_CTRL_AUTOCENTER_OFF:
            event.code = FF_AUTOCENTER;
            event.value = 0;
            break;
        case TYPE_FF_CTRL_AUTOCENTER:
            // The device ignores a strength above full, so none is sent.
            if (argument < -1) return IVK_ERR_INVALID_PARAM;
            event.code = FF_AUTOCENTER;
            event.value = static_cast<int32_t>(
                argument == -1 ? kFull : Scale(static_cast<unsigned int>(argument), kFull));
            break;
    }
    return m_connector->Write(&event, sizeof event) == IVK_OK ? IVK_OK : IVK_ERR_FAIL;
}

int IVKControllerFFEffect::RemoveEffect(int kind) {
    if (!m_connector) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: removeFFEffect(), m_connector = NULL.");
        return IVK_ERR_FAIL;
    }
    if (!Known(kind) || !m_FFEffects[kind].bIsUploaded) return IVK_ERR_INVALID_PARAM;
    int result = 0;
    // The device takes the effect's id itself, not a pointer to it.
    void* id = reinterpret_cast<void*>(static_cast<intptr_t>(m_FFEffects[kind].effect.id));
    if (m_connector->Control(static_cast<int>(EVIOCRMFF), id, result) != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Control(EVIOCRMFF).");
        return IVK_ERR_FAIL;
    }
    if (result == -1) return IVK_ERR_FAIL;
    m_SetEffect2Default(kind, 1);
    m_FFEffects[kind].bIsUploaded = false;
    return IVK_OK;
}

void IVKControllerFFEffect::ClearEffect() {
    for (int kind = 0; kind < kKinds; ++kind)
        if (m_FFEffects[kind].bIsUploaded) RemoveEffect(kind);
}
