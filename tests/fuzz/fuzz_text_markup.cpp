// Rich-text markup of widget texts: any bytes as markup in a style whose
// wrapping, width, line limit and truncation come from the first bytes;
// the layout, its cursor and hit tests must stay in bounds.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FontManager.h"
#include "FuzzScratchFolder.h"
#include "Style.h"
#include "TextLayout.h"

using namespace quorvex::application::velmar;

namespace {

bool loadFonts() {
    const char* folder = fuzz::scratchFolder();
    std::ofstream(std::string(folder) + "/fonts.xml")
        << "<fontManager><settings><hinting>true</hinting></settings><fonts>"
           "<TextSans><regular><file>/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf</file></regular>"
           "<bold><file>/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf</file></bold></TextSans>"
           "<TextKorean><regular><file>/usr/share/fonts/truetype/nanum/NanumGothic.ttf</file></regular>"
           "</TextKorean></fonts></fontManager>";
    FontManager::load(folder);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = loadFonts();
    (void)loaded;
    if (size < 4) return 0;
    auto style = std::make_shared<Style>();
    style->setFamily(data[0] & 1 ? "TextKorean" : "TextSans");
    style->setSize(8 + data[0] % 40);
    style->setWeight(0);
    style->setLocale("en_US");
    style->richText = true;
    style->wrap = data[1] & 1;
    style->truncation.position = (data[1] >> 1) & 3;
    style->maxLines = (data[1] >> 3) & 3;
    style->shadow.offsetX = int8_t(data[2]) % 4;
    style->edgeEffect.type = (data[2] >> 4) & 3;
    style->edgeEffect.width = (data[2] >> 6) & 3;
    const int32_t width = data[3] & 0x80 ? TextLayout::kUnbounded : 10 + data[3] * 4;
    const std::string markup(reinterpret_cast<const char*>(data + 4), size - 4);
    const TextLayout layout = TextLayout::parseRichText(
        markup.c_str(), Rect{0, 0, width, data[3] & 1 ? 60 : TextLayout::kUnbounded}, style, data[3] & 2);
    int32_t adjusted = 0;
    for (int32_t position : {-1, 0, 3, 1000}) layout.getCursorRect(position, &adjusted);
    layout.characterAt(5, 5);
    if (!layout.lines.empty()) layout.moveCursor(2, 1, 1);
    return 0;
}
