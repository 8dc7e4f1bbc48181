#ifndef QUORVEX_TEST_SYSCALLFILTER_H
#define QUORVEX_TEST_SYSCALLFILTER_H

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quorvex {
namespace test {

// Seccomp filters for the forked child of a death test: the kernel itself
// makes some system calls fail, or ends the process at the first of them,
// as kill -9 would at exactly that point. A filter stays for the process's
// life. Each returns false when the kernel refused the filter. Header only.
class SyscallFilter {
public:
    // The calls fail with the error.
    static bool fail(std::initializer_list<long> calls, int error) {
        return install(calls, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA));
    }
    // The process dies (SIGSYS, which it cannot catch) on entering any of them.
    static bool killAt(std::initializer_list<long> calls) { return install(calls, SECCOMP_RET_KILL_PROCESS); }

private:
    static bool install(std::initializer_list<long> calls, uint32_t action) {
        std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        unsigned remaining = static_cast<unsigned>(calls.size());
        // A match jumps over the checks after it and the allow, to the action.
        for (const long call : calls)
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call),
                                       static_cast<unsigned char>(remaining--), 0));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
        sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
    }
};

}  // namespace test
}  // namespace quorvex

#endif
