#pragma once

#include <memory>
#include <string>

#include "LanguageDriver.h"

namespace tts {

// The driver of a language pack by its language name: "ko" for the Korean
// pack, "usen", "uken", "auen", "ge", "fr", "es", "it" or "nl" for the
// European front end's; null for a language the engine has no pack for.
std::unique_ptr<LanguageDriver> driverFor(const std::string& language);

// The text of the input in the pack's encoding: UTF-8 input converted, or
// the input as it is when it is in that encoding already.
std::string packText(const std::string& language, const std::string& input, bool inPackEncoding);

}  // namespace tts
