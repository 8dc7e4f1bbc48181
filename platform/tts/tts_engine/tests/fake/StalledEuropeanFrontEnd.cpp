// A faulty European front end for the driver's tests: its analyser never
// says the input is done and writes one label that lacks its terminator.
#include <cstdint>
#include <cstring>

namespace {

class StalledAnalyser {
public:
    StalledAnalyser() : labels(table_), label_count(1), sentence_type('A'), input_done(0) {
        memset(label_, 'x', sizeof label_);
        table_[0] = label_;
    }
    virtual ~StalledAnalyser() {}
    virtual int InitialLoad(char*) { return 1; }
    virtual void CloseModule() {}
    virtual int TextAnalyze(const char*) { return 1; }
    virtual void SetLanguage(int) {}
    virtual void RefreshInput() {}

    char** labels;
    int32_t label_count;
    char sentence_type;
    char input_done;

private:
    char label_[300];
    char* table_[1];
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) StalledAnalyser* CreateLangEnglish() {
    return new StalledAnalyser();
}
__attribute__((visibility("default"))) void DestroyLangEnglish(StalledAnalyser* analyser) {
    delete analyser;
}
}
