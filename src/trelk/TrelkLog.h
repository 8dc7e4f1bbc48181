#ifndef QUORVEX_TRELK_TRELKLOG_H
#define QUORVEX_TRELK_TRELKLOG_H

namespace quorvex {
namespace trelk {

// printf-style logging of multi-device control into the trace area TRELK,
// record type "trelk" (none at trace level 10). Any thread.
void trelkLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace trelk
}  // namespace quorvex

#endif
