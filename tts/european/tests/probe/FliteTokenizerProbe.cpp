// Debian's flite tokenizer alone (no code of the front end) over generated
// runs, to find where it writes past its buffers. It runs under valgrind,
// which sees an invalid write inside libflite where it happens (the
// allocator notices one only some runs later, if at all), and each run is
// tokenized in a worker process that valgrind ends at the first error:
//   valgrind -q --error-exitcode=99 --exit-on-first-error=yes
//       flite_tokenizer_probe english|grapheme LONGEST
// For the voice's tokenizer sets it prints, one line each,
//   after <code> <n>    the shortest run of n characters <code> (decimal)
//                       after a word that ends the worker
//   before <code> <n>   the same before a word
//   token 0 <n>         the shortest token of n letters that does
// with n 0 when no run up to LONGEST characters does.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <functional>
#include <set>
#include <string>

#include "FliteLanguages.h"

namespace {

struct Sets {
    const char* whitespace;
    const char* singlechar;
    const char* prepunctuation;
    const char* postpunctuation;
};

void tokenize(const Sets& sets, const std::string& text) {
    cst_tokenstream* ts = ts_open_string(text.c_str(), sets.whitespace, sets.singlechar, sets.prepunctuation,
                                         sets.postpunctuation);
    while (!ts_eof(ts)) ts_get(ts);
    ts_close(ts);
}

// The shortest n of text(n), n from 1 to longest, whose tokenizing ends the
// worker; 0 when none does. One worker takes the runs in turn and names
// each on a pipe before it starts it.
int shortestFatal(const Sets& sets, int longest, const std::function<std::string(int)>& text) {
    int ends[2];
    if (pipe(ends) != 0) exit(2);
    fflush(nullptr);
    const pid_t worker = fork();
    if (worker == 0) {
        close(ends[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        for (int n = 1; n <= longest; ++n) {
            if (write(ends[1], &n, sizeof n) != sizeof n) _exit(3);
            tokenize(sets, text(n));
        }
        _exit(0);
    }
    close(ends[1]);
    int last = 0;
    for (int n; read(ends[0], &n, sizeof n) == sizeof n;) last = n;
    close(ends[0]);
    int status = 0;
    waitpid(worker, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : last;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "english") != 0 && strcmp(argv[1], "grapheme") != 0)) {
        fprintf(stderr, "usage: flite_tokenizer_probe english|grapheme LONGEST\n");
        return 2;
    }
    if (!RUNNING_ON_VALGRIND) {
        fprintf(stderr, "flite_tokenizer_probe: run it under valgrind (see its source)\n");
        return 2;
    }
    const int longest = atoi(argv[2]);
    cst_voice* voice = new_voice();
    if (strcmp(argv[1], "english") == 0)
        usenglish_init(voice);
    else
        cmu_grapheme_lang_init(voice);
    const Sets sets{
        get_param_string(voice->features, "text_whitespace", cst_ts_default_whitespacesymbols),
        get_param_string(voice->features, "text_singlecharsymbols", cst_ts_default_singlecharsymbols),
        get_param_string(voice->features, "text_prepunctuation", cst_ts_default_prepunctuationsymbols),
        get_param_string(voice->features, "text_postpunctuation", cst_ts_default_postpunctuationsymbols)};
    std::set<char> characters;
    for (const char* set : {sets.whitespace, sets.singlechar, sets.prepunctuation, sets.postpunctuation})
        characters.insert(set, set + strlen(set));
    for (char c : characters) {
        printf("after %d %d\n", c,
               shortestFatal(sets, longest, [c](int n) { return "Chapter one" + std::string(n, c); }));
        printf("before %d %d\n", c,
               shortestFatal(sets, longest, [c](int n) { return std::string(n, c) + "one"; }));
    }
    printf("token 0 %d\n", shortestFatal(sets, longest, [](int n) { return std::string(n, 'a'); }));
    delete_voice(voice);
    return 0;
}
