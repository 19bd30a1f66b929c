// Runs a program to its end and keeps its status and what it wrote, for tests that drive
// commands. The Preferences folder is `prefs`, or one below a file that cannot be made: the
// plug-in's defaults, nothing written. `child` runs in the new process before the program starts.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace tessivane::test {

struct Outcome {
  int code = -1;  // -1: it crashed or did not end within two minutes
  QByteArray out;
  QByteArray err;
};

inline Outcome run(const QString& program, const QStringList& args, const QString& prefs = {},
                   const std::function<void()>& child = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", prefs.isEmpty() ? QStringLiteral("/dev/null/prefs") : prefs);
  p.setProcessEnvironment(env);
  if (child) p.setChildProcessModifier(child);
  p.start(program, args);
  Outcome r;
  if (!p.waitForFinished(120000)) return r;
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

}  // namespace tessivane::test
