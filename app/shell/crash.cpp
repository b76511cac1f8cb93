#include "app/shell/crash.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "filetree/advance_settings.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handler needs is ready before any crash: it may only use async-signal-safe calls.
char g_reportFolder[4096];
std::atomic<unsigned> g_reportCounter{0};
std::vector<char> g_alternateStack;

// Appends text to a fixed buffer without allocating; what does not fit is cut and remembered.
template <size_t kCapacity>
struct FixedText {
  char data[kCapacity];
  size_t size = 0;
  bool cut = false;
  void Put(char c) {
    if (size + 1 < kCapacity) data[size++] = c;
    else cut = true;
    data[size] = '\0';
  }
  void Add(const char* s) {
    data[size] = '\0';
    while (*s != '\0') Put(*s++);
  }
  void AddUnsigned(unsigned long long v, unsigned base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    while (n > 0) Put(digits[--n]);
  }
};
using SafeText = FixedText<512>;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Opens the next report file that does not exist yet, so that the report of an earlier run is
// never overwritten; -1 when none can be made. Async-signal-safe.
int OpenNextReport() {
  if (g_reportFolder[0] == '\0') return -1;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    FixedText<sizeof g_reportFolder + 32> path;
    path.Add(g_reportFolder);
    path.Add("/VTdump");
    path.AddUnsigned(g_reportCounter.fetch_add(1));
    path.Add(".txt");
    if (path.cut) return -1;  // a cut path would name some other file
    const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes a report: `headline`, the thread, then the backtrace of the calling thread.
void WriteReport(const SafeText& headline) {
  const int savedErrno = errno;
  const int fd = OpenNextReport();
  if (fd >= 0) {
    SafeText head;
    head.Add(headline.data);
    head.Add("\nthread ");
    head.AddUnsigned(static_cast<unsigned long long>(::gettid()));
    head.Add("\nbacktrace:\n");
    WriteAll(fd, head.data, head.size);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  errno = savedErrno;
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  SafeText headline;
  headline.Add("Vemorant crashed\nsignal ");
  headline.AddUnsigned(static_cast<unsigned>(signal));
  headline.Add(" (");
  headline.Add(sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "?");
  headline.Add(")\naddress 0x");
  headline.AddUnsigned(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr), 16);
  WriteReport(headline);
  // The handler was installed to run once: the signal now ends the process as it would have.
  ::raise(signal);
}

constexpr size_t kEmergencyReserve = 1 << 20;
void* g_emergencyReserve = nullptr;
std::atomic<bool> g_outOfMemory{false};
std::chrono::milliseconds g_interfaceWait{10000};

[[noreturn]] void OnOutOfMemory() {
  if (g_outOfMemory.exchange(true)) std::_Exit(3);  // the message itself ran out of memory
  std::free(g_emergencyReserve);
  g_emergencyReserve = nullptr;
  const unsigned id = MemoryMessageId();
  SafeText headline;
  headline.Add("Vemorant ran out of memory");
  WriteReport(headline);
  LogError("out of memory; the program ends");
  const QByteArray text = ui::LoadString(id).toUtf8();
  WriteAll(2, text.constData(), static_cast<size_t>(text.size()));
  WriteAll(2, "\n", 1);
  auto show = [id] { ui::ShowMessageId(nullptr, id, ui::MessageButtons::kOk, ui::MessageIcon::kWarning); };
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || QThread::currentThread() == application->thread()) {
    show();
  } else {
    // A worker asks the interface thread to show the box and waits until it is dismissed. The
    // interface thread may itself be waiting for this worker without taking requests; when it
    // has not begun showing the box in time, the program ends without it: the message is in
    // the log and on the error output already.
    static std::atomic<int> state{0};  // 1 showing, 2 dismissed
    QMetaObject::invokeMethod(application, [show] {
      state.store(1);
      show();
      state.store(2);
    }, Qt::QueuedConnection);
    const auto deadline = std::chrono::steady_clock::now() + g_interfaceWait;
    while (state.load() != 2 && (state.load() == 1 || std::chrono::steady_clock::now() < deadline))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CloseLog();
  std::_Exit(3);
}

}  // namespace

std::string CrashReportPath(unsigned n) {
  return (platform::HomeFolder() / ("VTdump" + std::to_string(n) + ".txt")).string();
}

void InstallCrashHandler() {
  platform::EnsureHomeFolder();
  const std::string folder = platform::HomeFolder().string();
  // A folder whose path does not fit gets no reports rather than reports somewhere else.
  if (folder.size() < sizeof g_reportFolder) std::memcpy(g_reportFolder, folder.c_str(), folder.size() + 1);
  else g_reportFolder[0] = '\0';
  // backtrace() loads its unwinder on first use; do that now, not inside the handler.
  void* frames[4];
  ::backtrace(frames, 4);
  if (g_alternateStack.empty()) {
    g_alternateStack.resize(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = g_alternateStack.data();
    stack.ss_size = g_alternateStack.size();
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action{};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

unsigned MemoryMessageId() { return GetAdvanceSettings()->bRecoverRawFiles ? ui::kStrMemoryRawHint : ui::kStrMemoryProblem; }

void InstallOutOfMemoryHandler(std::chrono::milliseconds interfaceWait) {
  g_interfaceWait = interfaceWait;
  if (g_emergencyReserve == nullptr) g_emergencyReserve = std::malloc(kEmergencyReserve);
  platform::SetOutOfMemoryHandler(&OnOutOfMemory);
}

}  // namespace app
