// The program's log, "Vemorant.log" in the home folder.
//
// Level 1 writes everything (the detailed "trace" level); level 2, the normal one,
// drops DebugTrace. Before InitLog nothing is written.
#pragma once

#include <cstdarg>
#include <cstdint>

enum LOGLEVEL { LOG_LEVEL_TRACE = 1, LOG_LEVEL_NORMAL = 2 };
// Type 1 means another watcher process owns the log's crash events; here it only
// appears in the log's first line.
enum LOGTYPE { LOG_TYPE_STANDALONE = 0, LOG_TYPE_WATCHED = 1 };

#define VEMORANT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Opens (appending) the log at `path`; an empty or null path means "Vemorant.log" in
// the home folder. Returns false when the file cannot be opened.
bool InitLog(const char* path, LOGLEVEL level, LOGTYPE type);
void CloseLog();

void LogInfo(const char* format, ...) VEMORANT_PRINTF(1, 2);
void LogError(const char* format, ...) VEMORANT_PRINTF(1, 2);
void ReleaseTrace(const char* format, ...) VEMORANT_PRINTF(1, 2);
void DebugTrace(const char* format, ...) VEMORANT_PRINTF(1, 2);
// Stands in for the debugger output: the log at the detailed level.
void OutputDebugStringA(const char* text);

namespace platform {
// The path of the open log, empty when none is open.
const char* LogPath();
// How many messages the open log failed to take since the program started (a full disk, a
// file-size limit): a caller that counts on the log naming something compares the counts
// before and after.
uint64_t LogFailedWrites();
}  // namespace platform
