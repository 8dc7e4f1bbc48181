#include "LabelForm.h"

namespace eurofront {

namespace {

class LabelText {
public:
    LabelText(char* buffer, size_t size) : buffer_(buffer), size_(size), room_(size ? size - 1 : 0) {}

    void put(char c) {
        if (length_ < room_) buffer_[length_] = c;
        ++length_;
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
    void put(int number) {
        char digits[12];
        int n = 0;
        // In unsigned arithmetic, so that the most negative number has a magnitude.
        unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
        // Most values of a label are counts below ten.
        if (magnitude < 10) {
            if (number < 0) put('-');
            put(static_cast<char>('0' + magnitude));
            return;
        }
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (number < 0) put('-');
        while (n) put(digits[--n]);
    }
    int end() {
        if (size_) buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* buffer_;
    size_t size_;
    size_t room_;  // characters that fit before the terminator
    size_t length_ = 0;
};

}  // namespace

int write_label_form(char* buffer, size_t size, const char* form, const LabelValue* values, size_t count) {
    LabelText text(buffer, size);
    size_t next = 0;
    for (const char* c = form; *c; ++c) {
        if (*c != '%' || !c[1]) {
            text.put(*c);
            continue;
        }
        ++c;
        if (*c == '%') {
            text.put('%');
        } else if (next < count) {
            // As printf reads its arguments: a character given to %d is its code.
            const LabelValue& v = values[next++];
            if (*c == 's' && v.kind == LabelValue::kText)
                text.put(v.text);
            else if (*c == 'd' && v.kind != LabelValue::kText)
                text.put(v.number);
            else if (*c == 'c' && v.kind != LabelValue::kText)
                text.put(static_cast<char>(v.number));
        }
    }
    return text.end();
}

}  // namespace eurofront
