// Process-wide signal dispositions the program and its harnesses share.
#pragma once

namespace platform {

// A write or a size change past the process's file-size limit (ulimit -f, a quota-like
// limit) then fails with EFBIG, which the writer reports for that file, rather than ending
// the process with SIGXFSZ before anything is reported. Call once at start, before any
// thread is started.
void IgnoreFileSizeLimitSignal();

}  // namespace platform
