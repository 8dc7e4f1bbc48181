#include "ControllerState.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

void Assign(std::vector<float>& to, const float* values, unsigned int count) {
    if (values)
        to.assign(values, values + count);
    else
        to.assign(count, 0.0f);
}

// The text's numbers as tokens; false when one is not a number.
bool Tokens(const std::string& text, std::vector<double>& numbers) {
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        char* end = nullptr;
        errno = 0;
        const double value = strtod(token.c_str(), &end);
        if (end == token.c_str() || *end) return false;
        numbers.push_back(value);
    }
    return true;
}

// Reads a count at position and that many values (at most those left);
// false for a count that is negative, not whole or not finite.
bool ReadList(const std::vector<double>& numbers, size_t& position, std::vector<float>& values) {
    values.clear();
    if (position >= numbers.size()) return true;
    const double count = numbers[position++];
    // Any finite whole count is fine: the tokens left bound what it takes.
    if (!std::isfinite(count) || count < 0 || std::floor(count) != count) return false;
    const size_t left = numbers.size() - position;
    const size_t taken = count < static_cast<double>(left) ? static_cast<size_t>(count) : left;
    for (size_t i = 0; i < taken; ++i) values.push_back(static_cast<float>(numbers[position++]));
    return true;
}

}  // namespace

ControllerState::ControllerState(const float* axes, unsigned int axisCount, const float* buttons,
                                 unsigned int buttonCount) {
    SetAxesData(axes, axisCount);
    SetButtonsData(buttons, buttonCount);
}

void ControllerState::AxesData(float* out) const {
    if (out) std::copy(m_axes.begin(), m_axes.end(), out);
}

void ControllerState::ButtonsData(float* out) const {
    if (out) std::copy(m_buttons.begin(), m_buttons.end(), out);
}

void ControllerState::SetAxesData(const float* values, unsigned int count) {
    Assign(m_axes, values, count);
}

void ControllerState::SetButtonsData(const float* values, unsigned int count) {
    Assign(m_buttons, values, count);
}

void ControllerState::Serialize(std::string& text) const {
    std::ostringstream out;
    out << m_buttons.size() << ' ';
    for (float value : m_buttons) out << static_cast<double>(value) << ' ';
    out << m_axes.size() << ' ';
    for (float value : m_axes) out << static_cast<double>(value) << ' ';
    text = out.str();
}

bool ControllerState::Deserialize(const std::string& text, ControllerState& state) {
    std::vector<double> numbers;
    if (!Tokens(text, numbers)) return false;
    size_t position = 0;
    std::vector<float> buttons, axes;
    if (!ReadList(numbers, position, buttons) || !ReadList(numbers, position, axes)) return false;
    state.m_buttons.swap(buttons);
    state.m_axes.swap(axes);
    return true;
}
