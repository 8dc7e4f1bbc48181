#ifndef QUORVEX_TEST_ANSWEROUTPUT_H
#define QUORVEX_TEST_ANSWEROUTPUT_H

#include <unistd.h>

#include <cstdio>

namespace quorvex {
namespace test {

// Test programs that answer their driver on standard output share it with
// the device layer's console traces and the simulated framework's report
// lines. This keeps the original stream for the answers alone and sends
// everything else written to standard output to standard error. Null when
// the streams cannot be rearranged.
inline FILE* takeStandardOutputForAnswers() {
    const int original = dup(STDOUT_FILENO);
    if (original < 0) return nullptr;
    FILE* answers = fdopen(original, "w");
    if (!answers) {
        close(original);
        return nullptr;
    }
    std::fflush(stdout);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(answers);
        return nullptr;
    }
    return answers;
}

}  // namespace test
}  // namespace quorvex

#endif
