#ifndef QUORVEX_VELMAR_TESTS_TEXTFONTS_H
#define QUORVEX_VELMAR_TESTS_TEXTFONTS_H

#include <memory>
#include <string>

#include "FontManager.h"
#include "Style.h"
#include "TempDir.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// The installed DejaVu Sans faces as "TextSans" and NanumGothic as
// "TextKorean", both hinted with FreeType's own hinter at its normal
// target; registered once per process.
inline void loadTextFonts() {
    static const bool loaded = [] {
        static quorvex::test::TempDir dir;
        dir.write("fonts.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<fontManager>
  <settings><hinting>true</hinting><autohinter>false</autohinter></settings>
  <fonts>
    <TextSans>
      <regular><file>/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf</file></regular>
      <bold><file>/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf</file></bold>
      <italic><file>/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf</file></italic>
      <boldItalic><file>/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf</file></boldItalic>
    </TextSans>
    <TextKorean>
      <regular><file>/usr/share/fonts/truetype/nanum/NanumGothic.ttf</file></regular>
      <bold><file>/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf</file></bold>
    </TextKorean>
  </fonts>
</fontManager>
)");
        FontManager::load(dir.path());
        return true;
    }();
    (void)loaded;
}

// A regular style of the test faces.
inline std::shared_ptr<Style> textStyle(uint32_t size = 20, const std::string& family = "TextSans") {
    loadTextFonts();
    auto style = std::make_shared<Style>();
    style->setFamily(family);
    style->setSize(size);
    style->setWeight(0);
    style->setLocale("en_US");
    return style;
}

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
