#ifndef IVK_CONTROLLERSTATE_H
#define IVK_CONTROLLERSTATE_H

#include <string>
#include <vector>

// One snapshot of a game controller's buttons and axes, and its text form:
// the button count, the buttons, the axis count, the axes, each number
// followed by one space, values in the streams' default notation.
class ControllerState {
public:
    ControllerState() {}
    ControllerState(const float* axes, unsigned int axisCount, const float* buttons,
                    unsigned int buttonCount);
    virtual ~ControllerState() {}

    unsigned int AxesCount() const { return static_cast<unsigned int>(m_axes.size()); }
    unsigned int ButtonsCount() const { return static_cast<unsigned int>(m_buttons.size()); }
    // Copy count values into out; a null out does nothing.
    void AxesData(float* out) const;
    void ButtonsData(float* out) const;
    void SetAxesData(const float* values, unsigned int count);
    void SetButtonsData(const float* values, unsigned int count);

    void Serialize(std::string& text) const;
    // Fills state from a text form. A count is bounded by the numbers that
    // follow it, so a short or hostile text never makes a large state.
    // False, with state unchanged, when a count is negative or a token is no
    // number.
    static bool Deserialize(const std::string& text, ControllerState& state);

private:
    std::vector<float> m_axes;
    std::vector<float> m_buttons;
};

#endif
