#include "LanguageDrivers.h"

#include "EuropeanDriver.h"
#include "KoreanDriver.h"
#include "TextEncoding.h"

namespace tts {

std::unique_ptr<LanguageDriver> driverFor(const std::string& language) {
    if (language == "ko") return std::make_unique<KoreanDriver>();
    if (const int number = EuropeanDriver::languageNumber(language))
        return std::make_unique<EuropeanDriver>(number);
    return nullptr;
}

std::string packText(const std::string& language, const std::string& input, bool inPackEncoding) {
    if (inPackEncoding) return input;
    if (language == "ko") return utf8ToEucKr(input);
    return input;
}

}  // namespace tts
