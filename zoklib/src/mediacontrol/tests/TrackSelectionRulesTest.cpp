// The rules that pick an audio and subtitle pair: preferred pairs, an audio
// track's own default and disallowed list ("none" forbids turning
// subtitles off), the native fallback and the user-interface languages.
#include "TrackSelectionRules.h"

#include <gtest/gtest.h>

#include "ZVErrorCode.h"

namespace quorvex {
namespace mediacontrol {
namespace {

IMediaControl::AudioTrackInfo audio(const std::string& id, bool native,
                                    std::vector<std::string> disallowed = {},
                                    const std::string& defaultSubtitle = "") {
    IMediaControl::AudioTrackInfo info;
    info.id = id;
    info.isNative = native;
    info.disallowedSubtitleTracks = std::move(disallowed);
    info.defaultSubtitleTrack = defaultSubtitle;
    return info;
}

IMediaControl::SubtitleTrackInfo subtitle(const std::string& id, const std::string& language) {
    IMediaControl::SubtitleTrackInfo info;
    info.id = id;
    info.language = language;
    return info;
}

// A title with an English (native) and a German track; German needs
// subtitles. Subtitles in French, German and English, in that order.
TrackSelectionRules title() {
    TrackSelectionRules rules;
    rules.hasManifest = true;
    rules.audioTracks = {audio("A-en", true), audio("A-de", false, {"none", "T-en"})};
    rules.subtitleTracks = {subtitle("T-fr", "fr"), subtitle("T-de", "de"), subtitle("T-en", "en")};
    return rules;
}

TEST(TrackSelectionRulesTest, DefaultSubtitleForAudio) {
    struct Case {
        const char* name;
        std::function<void(TrackSelectionRules&)> change;
        std::string audio;
        uint32_t code;
        std::string subtitle;  // "?" : left as it was
    };
    const Case cases[] = {
        {"preferred pair",
         [](TrackSelectionRules& r) {
             r.combinations = {{"A-en", "T-de"}};
         },
         "A-en", ZVErr_OK, "T-de"},
        {"preferred pair with none is passed over",
         [](TrackSelectionRules& r) {
             r.combinations = {{"A-en", "none"}, {"A-en", "T-fr"}};
         },
         "A-en", ZVErr_OK, "T-fr"},
        {"unknown audio", [](TrackSelectionRules&) {}, "A-xx", ZVErr_BadParameter, "?"},
        {"own default", [](TrackSelectionRules& r) { r.audioTracks[0].defaultSubtitleTrack = "T-en"; },
         "A-en", ZVErr_OK, "T-en"},
        {"subtitles may be off", [](TrackSelectionRules&) {}, "A-en", ZVErr_OK, "none"},
        {"needs subtitles: first in a UI language",
         [](TrackSelectionRules& r) {
             r.uiLanguages = {"it", "de"};
         },
         "A-de", ZVErr_OK, "T-de"},
        {"needs subtitles: no UI language matches, the first",
         [](TrackSelectionRules& r) { r.uiLanguages = {"it"}; }, "A-de", ZVErr_OK, "T-fr"},
        {"needs subtitles but there are none", [](TrackSelectionRules& r) { r.subtitleTracks.clear(); },
         "A-de", ZVErr_BadParameter, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSelectionRules rules = title();
        c.change(rules);
        std::string chosen = "?";
        EXPECT_EQ(c.code, rules.defaultSubtitleForAudio(c.audio, chosen).code());
        EXPECT_EQ(c.subtitle, chosen);
    }
}

TEST(TrackSelectionRulesTest, ChooseDefaultTracks) {
    struct Case {
        const char* name;
        std::function<void(TrackSelectionRules&)> change;
        std::string audioIn;
        std::string audio;
        std::string subtitle;  // "?" : left as it was
    };
    const Case cases[] = {
        {"a requested audio keeps its name", [](TrackSelectionRules&) {}, "A-de", "A-de", "T-fr"},
        {"no manifest: nothing changes", [](TrackSelectionRules& r) { r.hasManifest = false; }, "", "", "?"},
        {"a pair with a known subtitle gives both",
         [](TrackSelectionRules& r) {
             r.combinations = {{"A-de", "T-de"}};
         },
         "", "A-de", "T-de"},
        {"a pair naming an unknown audio is passed over",
         [](TrackSelectionRules& r) {
             r.combinations = {{"A-xx", "T-de"}, {"A-de", "T-en"}};
         },
         "", "A-de", "T-en"},
        {"a pair naming an unknown subtitle is passed over",
         [](TrackSelectionRules& r) {
             r.combinations = {{"A-de", "T-xx"}};
         },
         "", "A-en", "none"},
        {"a pair with none fixes the audio, the subtitle follows its rules",
         [](TrackSelectionRules& r) {
             r.combinations = {{"A-de", "none"}, {"A-en", "T-fr"}};
             r.uiLanguages = {"en"};
         },
         "", "A-de", "T-en"},
        {"no pair: the native audio", [](TrackSelectionRules&) {}, "", "A-en", "none"},
        {"no pair and nothing native: audio stays empty, subtitle unmatched",
         [](TrackSelectionRules& r) { r.audioTracks[0].isNative = false; }, "", "", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSelectionRules rules = title();
        c.change(rules);
        std::string audioName = c.audioIn;
        std::string subtitleName = "?";
        rules.chooseDefaultTracks(audioName, subtitleName);
        EXPECT_EQ(c.audio, audioName);
        EXPECT_EQ(c.subtitle, subtitleName);
    }
}

TEST(TrackSelectionRulesTest, SubtitleAllowedWithAudio) {
    const TrackSelectionRules rules = title();
    const struct {
        const char* audio;
        const char* subtitle;
        bool allowed;
    } cases[] = {
        {"A-en", "", true},      {"A-en", "T-en", true}, {"A-de", "", false},
        {"A-de", "T-en", false}, {"A-de", "T-de", true}, {"A-xx", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.audio) + "/" + c.subtitle);
        EXPECT_EQ(c.allowed, rules.subtitleAllowed(c.audio, c.subtitle));
    }
    EXPECT_EQ(1, rules.subtitleIndexOf("T-de"));
    EXPECT_EQ(-1, rules.subtitleIndexOf("none"));
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
