#include "ProcessEnd.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quorvex {
namespace base {

void endProcessAtOnce(int status) {
    for (;;) syscall(SYS_exit_group, status);
}

}  // namespace base
}  // namespace quorvex
