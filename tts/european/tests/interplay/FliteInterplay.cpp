// Debian's flite synthesis and the front end's, in turn in one process: the
// front end's own versions of flite's functions must serve only its own
// chain, whichever library the process loaded first (the build links this
// program twice, each library first once). Exits 1 on a wrong result.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CLangAnalEu.h"
#include "FliteUsVoice.h"
#include "PackVoices.h"

namespace {

std::string segments(cst_utterance* u) {
    std::string out;
    for (cst_item* s = relation_head(utt_relation(u, "Segment")); s; s = item_next(s))
        out += (out.empty() ? "" : " ") + std::string(item_feat_string(s, "name"));
    return out;
}

bool check(const char* what, const std::string& got, const std::string& want) {
    printf("%s: %s\n", what, got.c_str());
    if (got == want) return true;
    printf("  expected: %s\n", want.c_str());
    return false;
}

}  // namespace

int main() {
    cst_voice* debian = new_flite_us_voice();
    cst_voice* ours = new_english_voice("usen");
    bool packs = getenv("ZV_PACK_ROOT_UNAVAILABLE") == nullptr;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        cst_utterance* u = flite_synth_text("Hello world.", debian);
        ok &= check("debian", segments(u), "pau hh ax l ow w er l d pau");
        delete_utterance(u);

        char** results = nullptr;
        int count = 0;
        g2p(ours, "Hello world.", &results, &count, EU_G2P_PHONE_MARK);
        ok &= check("g2p", count == 1 ? results[0] : "(none)", "hh ax l ow w er l d ");
        free_g2p_results(results);

        if (packs) {
            CLangAnalEuBase* analyser = CreateLangEnglish();
            CLangAnalEu* view = static_cast<CLangAnalEu*>(analyser);
            analyser->SetLanguage(1);
            std::string labels = analyser->InitialLoad(nullptr) ? "loaded" : "no pack";
            int n = analyser->TextAnalyze("Hello world.");
            labels += " " + std::to_string(n) + (n ? std::string(" ") + view->labels[n - 1] : "");
            ok &=
                check("analyser", labels,
                      "loaded 10 l^d-pau+x=x/A:1_1/B:x-x@x-x&x-x|x/C:0+0/D:content_1/E:x+x@x+x&x+x#x+x/F:0_0/"
                      "H:x=x@1=1|0/J:2-1/T:uttA");
            DestroyLangEnglish(analyser);
        }
    }
    if (!packs) printf("analyser not run: %s\n", getenv("ZV_PACK_ROOT_UNAVAILABLE"));
    delete_pack_voice(ours);
    delete_voice(debian);
    return ok ? 0 : 1;
}
