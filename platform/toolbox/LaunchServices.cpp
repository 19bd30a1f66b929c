// Opening documents through xdg-open, run directly (no shell) with the path as its one
// argument.
//
// The opener is started detached (it and the viewer it starts outlive the caller and are never
// left as zombies), and its exit status comes back through a pipe: xdg-open exits non-zero
// when it finds no program for the document. It may also run as long as the viewer does, so
// the caller waits only a short while; an opener still running then has found something.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolbox/LaunchServices.h"
#include "toolbox/ToolboxPrivate.h"

extern char** environ;

namespace {

std::atomic<int> gOpenerWaitMs{3000};

// The opener's file on PATH, or empty. Looked up before forking, where only plain system calls
// are safe.
std::string findOnPath(const char* program) {
  return QFile::encodeName(QStandardPaths::findExecutable(QString::fromLatin1(program)))
      .toStdString();
}

// What the watcher process reports: that the opener could not be run, or how it ended.
struct Report {
  int kind;   // kExecFailed or kExited
  int value;  // errno, or the wait status
};
constexpr int kExecFailed = 1;
constexpr int kExited = 2;

void writeReport(int fd, int kind, int value) {
  const Report r{kind, value};
  ssize_t n;
  do n = ::write(fd, &r, sizeof r);
  while (n < 0 && errno == EINTR);
}

// Starts opener with the document, detached, and returns the read end of the pipe its watcher
// reports on; -1 when no process could be made.
int startDetached(const std::string& opener, const char* document) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(document), nullptr};
  const pid_t first = ::fork();
  if (first < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (first == 0) {
    // Only async-signal-safe calls from here on: the caller may have other threads. The
    // opener starts with no signal blocked or ignored that it would not expect, and the
    // watcher must see its child end (an ignored SIGCHLD would reap it unseen).
    ::close(fds[0]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int sig : {SIGCHLD, SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      ::sigaction(sig, &standard, nullptr);
    const pid_t watcher = ::fork();
    if (watcher != 0) ::_exit(0);  // the watcher is left to init, which reaps it
    const pid_t child = ::fork();
    if (child == 0) {
      ::execve(opener.c_str(), argv, environ);
      writeReport(fds[1], kExecFailed, errno);
      ::_exit(127);
    }
    if (child < 0) {
      writeReport(fds[1], kExecFailed, errno);
      ::_exit(1);
    }
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    writeReport(fds[1], kExited, waited == child ? status : -1);
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  return fds[0];
}

// The first report, waiting up to the opener's time while the screen keeps being drawn (user
// input waits until the call returns). False when none came in time.
bool awaitReport(int fd, Report& report) {
  QElapsedTimer clock;
  clock.start();
  const int limit = gOpenerWaitMs.load();
  const bool drawing = QCoreApplication::instance() != nullptr;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&report);
  while (clock.elapsed() < limit) {
    pollfd p{fd, POLLIN, 0};
    const int slice = int(std::min<qint64>(20, limit - clock.elapsed()));
    const int ready = ::poll(&p, 1, std::max(slice, 0));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      const ssize_t n = ::read(fd, bytes + got, sizeof report - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the watcher died without a word
      got += std::size_t(n);
      if (got == sizeof report) return true;
    }
    if (drawing) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  return false;
}

}  // namespace

namespace tessivane::platform::toolbox {

int setOpenerWait(int milliseconds) { return gOpenerWaitMs.exchange(milliseconds); }

}  // namespace tessivane::platform::toolbox

OSStatus LSOpenFSRef(const FSRef* inRef, FSRef*) {
  if (!inRef) return paramErr;
  const std::size_t length = ::strnlen(inRef->path, sizeof inRef->path);
  if (length == 0 || length == sizeof inRef->path) return paramErr;
  struct stat st {};
  if (::stat(inRef->path, &st) != 0) return fnfErr;

  const std::string opener = findOnPath("xdg-open");
  if (opener.empty()) return kLSApplicationNotFoundErr;
  const int fd = startDetached(opener, inRef->path);
  if (fd < 0) return kLSUnknownErr;
  Report report{};
  const bool reported = awaitReport(fd, report);
  ::close(fd);
  if (!reported) return noErr;  // still running: it found a program and waits for it
  if (report.kind == kExecFailed) return kLSApplicationNotFoundErr;
  const int status = report.value;
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return noErr;
  // xdg-open's own failures (no program for the type, a tool it needs missing, the program
  // failed) all leave the document unopened.
  return kLSApplicationNotFoundErr;
}
