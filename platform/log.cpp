/*
 * Writes time-stamped, tagged lines to one log file shared by the whole process. The public
 * logging functions are thin variadic fronts that hand their arguments to Write, which formats
 * straight into the file under the state's mutex, so messages from several threads do not mix.
 * InitLog sets the file and level, CloseLog drops the file, and messages outside that span are
 * discarded.
 */
#include "platform/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include <sys/time.h>
#include <unistd.h>

#include "platform/home.h"

namespace {

struct LogState {
  std::mutex mutex;
  FILE* file = nullptr;
  LOGLEVEL level = LOG_LEVEL_NORMAL;
  std::string path;
  uint64_t failedWrites = 0;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives every static that logs in its destructor
  return *state;
}

void Write(const char* tag, bool detailedOnly, const char* format, va_list args) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file == nullptr) return;
  if (detailedOnly && s.level != LOG_LEVEL_TRACE) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // Microseconds are cut to three digits: 42000 prints as .042.
  bool written = std::fprintf(s.file, "%s.%03ld [%s] ", stamp, static_cast<long>(tv.tv_usec / 1000), tag) >= 0;
  // The call stands before `&& written` so that it runs even after an earlier step failed.
  written = std::vfprintf(s.file, format, args) >= 0 && written;
  // Messages written for the debugger carry their own line ends; others get one.
  size_t n = std::char_traits<char>::length(format);
  if (n == 0 || format[n - 1] != '\n') written = std::fputc('\n', s.file) != EOF && written;
  written = std::fflush(s.file) == 0 && written;
  // One message adds at most one to the count, however many of its steps failed.
  if (!written || std::ferror(s.file)) {
    ++s.failedWrites;
    std::clearerr(s.file);  // the next message is tried again
  }
}

}  // namespace

bool InitLog(const char* path, LOGLEVEL level, LOGTYPE type) {
  std::string target = (path != nullptr && *path != '\0') ? std::string(path)
                                                           : (platform::HomeFolder() / "Vemorant.log").string();
  if (path == nullptr || *path == '\0') platform::EnsureHomeFolder();
  LogState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.file != nullptr) std::fclose(s.file);
    s.file = std::fopen(target.c_str(), "ae");
    s.level = level;
    s.path = s.file ? target : std::string();
    if (s.file == nullptr) return false;
  }
  // Logged only after the block above has released the mutex: Write takes the same one and would
  // deadlock.
  LogInfo("log opened: level %d, type %d, pid %d", static_cast<int>(level), static_cast<int>(type),
          static_cast<int>(getpid()));
  return true;
}

void CloseLog() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.path.clear();
}

// Expects the enclosing function's last named parameter to be called `format`.
#define VEMORANT_LOG_BODY(tag, detailed) \
  va_list args;                          \
  va_start(args, format);                \
  Write(tag, detailed, format, args);    \
  va_end(args)

void LogInfo(const char* format, ...) { VEMORANT_LOG_BODY("info", false); }
void LogError(const char* format, ...) { VEMORANT_LOG_BODY("error", false); }
void ReleaseTrace(const char* format, ...) { VEMORANT_LOG_BODY("trace", false); }
void DebugTrace(const char* format, ...) { VEMORANT_LOG_BODY("debug", true); }

void OutputDebugStringA(const char* text) {
  // Passed as an argument, not as the format, so a % in the text is printed as it stands.
  if (text != nullptr) DebugTrace("%s", text);
}

const char* platform::LogPath() { return State().path.c_str(); }

uint64_t platform::LogFailedWrites() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  return s.failedWrites;
}
