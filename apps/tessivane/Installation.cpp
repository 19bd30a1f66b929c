/*
 * Runs three independent probes for the pieces that the video editors need, and prints one line
 * per finding. The first asks the melt program which filters it lists, and the other two look for
 * files on disk. They share one report object, which writes each line at once and remembers
 * whether something was missing. That memory decides the closing hint and the exit status, so the
 * status may only be read after the last probe.
 */
#include "Installation.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace tessivane::host {

namespace {

// `ran` stays false when melt is not on the PATH, does not start, runs out of time or crashes, and
// `output` is then not to be relied on.
struct Melt {
  bool ran = false;
  QString output;
};

// melt's answer to a query, run as the editors run MLT: with this process's environment
// (MLT_REPOSITORY, FREI0R_PATH), without a shell.
Melt queryMelt(const QString& query) {
  Melt melt;
  const QString program = QStandardPaths::findExecutable(QStringLiteral("melt"));
  if (program.isEmpty()) return melt;
  QProcess p;
  // With the null device as its input, melt reads end of file at once and cannot wait on the
  // terminal.
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program, {QStringLiteral("-query"), query});
  // False for a failed start as well as for a run longer than 60 seconds; killing a process that
  // never started does nothing.
  if (!p.waitForFinished(60000)) {
    p.kill();
    // Collects the killed child, so that `p` is not destroyed while its process still runs.
    p.waitForFinished();
    return melt;
  }
  // Only a crash counts as not having run: a non-zero exit code still passes, and the output
  // decides.
  melt.ran = p.exitStatus() == QProcess::NormalExit;
  melt.output = QString::fromUtf8(p.readAllStandardOutput());
  return melt;
}

// Matches a whole list line, so "tessivane" is not found in "  - frei0r.tessivane". Escaping the
// name keeps the dot of "frei0r.tessivane" literal.
bool listed(const QString& yaml, const QString& name) {
  return yaml.contains(QRegularExpression(
      QStringLiteral("^\\s*- ") + QRegularExpression::escape(name) + QStringLiteral("\\s*$"),
      QRegularExpression::MultilineOption));
}

// Borrows the stream and never closes it; the caller keeps it open while the report is in use.
class Report {
 public:
  explicit Report(std::FILE* out) : m_out(out) {}
  void found(const QString& what, const QString& where) {
    std::fprintf(m_out, "found    %s: %s\n", qPrintable(what), qPrintable(where));
  }
  void missing(const QString& what, const QString& fix) {
    std::fprintf(m_out, "MISSING  %s: %s\n", qPrintable(what), qPrintable(fix));
    // Never reset, so a later find cannot hide an earlier gap.
    m_missing = true;
  }
  // Leaves the missing flag alone: a skipped check does not fail the command.
  void note(const QString& what, const QString& why) {
    std::fprintf(m_out, "skipped  %s: %s\n", qPrintable(what), qPrintable(why));
  }
  bool anyMissing() const { return m_missing; }

 private:
  std::FILE* m_out;
  bool m_missing = false;
};

// An MLT_REPOSITORY that is set but empty counts as unset here, and the folder fixed at build time
// is named instead.
QString mltFolder() {
  const QString set = qEnvironmentVariable("MLT_REPOSITORY");
  return set.isEmpty() ? QStringLiteral("MLT's module folder (" TESSIVANE_MLT_MODULE_DIR ")")
                       : QStringLiteral("MLT_REPOSITORY (") + set + QStringLiteral(")");
}

void checkMelt(Report& report) {
  const Melt filters = queryMelt(QStringLiteral("filters"));
  // Without a filter list the tests below would report each service as missing, so melt itself is
  // the one thing reported.
  if (!filters.ran) {
    report.missing(QStringLiteral("melt"),
                   QStringLiteral("not found or did not run; install Debian's melt to check "
                                  "MLT's modules"));
    return;
  }
  if (listed(filters.output, QStringLiteral("tessivane"))) {
    // Kdenlive refuses a service without metadata ("plugin not available").
    const Melt meta = queryMelt(QStringLiteral("filter=tessivane"));
    // The anchors demand the whole line, so an identifier that merely starts with "tessivane" does
    // not pass. A query without an answer leaves the output empty and ends in the missing branch.
    if (meta.output.contains(QRegularExpression(QStringLiteral("^identifier: tessivane$"),
                                                QRegularExpression::MultilineOption)))
      report.found(QStringLiteral("MLT service tessivane"),
                   QStringLiteral("libmlttessivane.so with its metadata, in ") + mltFolder());
    else
      report.missing(QStringLiteral("metadata of MLT service tessivane"),
                     QStringLiteral("filter_tessivane.yml belongs in the tessivane folder of "
                                    "MLT's data folder (" TESSIVANE_MLT_DATA_DIR
                                    "); Kdenlive refuses the service without it"));
  } else {
    report.missing(QStringLiteral("MLT service tessivane"),
                   QStringLiteral("libmlttessivane.so belongs in ") + mltFolder() +
                       QStringLiteral("; MLT_REPOSITORY replaces that folder, so a folder named "
                                      "there must also hold (links to) MLT's own modules"));
  }
  // Reads the list fetched at the start, and is tested whether or not the native service was
  // found.
  if (listed(filters.output, QStringLiteral("frei0r.tessivane")))
    report.found(QStringLiteral("frei0r filter frei0r.tessivane"),
                 QStringLiteral("tessivane.so, for projects made with it"));
  else
    report.missing(QStringLiteral("frei0r filter frei0r.tessivane"),
                   QStringLiteral("tessivane.so belongs in lib/frei0r-1 (or a folder named by "
                                  "FREI0R_PATH); projects made with it render without the "
                                  "effect"));
}

void checkKdenlive(Report& report) {
  for (const char* name : {"tessivane.xml", "frei0r_tessivane.xml"}) {
    const QString relative = QStringLiteral("kdenlive/effects/") + QLatin1String(name);
    // Gives the first match, with the user's own data folder searched before the system ones, or
    // an empty string when no folder has the file.
    const QString file = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
    if (!file.isEmpty())
      report.found(QStringLiteral("Kdenlive effect ") + QLatin1String(name), file);
    else
      report.missing(QStringLiteral("Kdenlive effect ") + QLatin1String(name),
                     QStringLiteral("belongs in share/") + relative +
                         QStringLiteral(" under a folder of XDG_DATA_DIRS or ~/.local"));
  }
}

void checkShotcut(Report& report) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("shotcut"));
  // Shotcut is optional, so its absence is a note and ends this probe without affecting the exit
  // status.
  if (program.isEmpty()) {
    report.note(QStringLiteral("Shotcut filters"), QStringLiteral("shotcut is not installed"));
    return;
  }
  // Shotcut reads filters only from the share folder beside its own program.
  const QString filters = QFileInfo(QFileInfo(program).canonicalFilePath())
                              .dir()
                              .absoluteFilePath(QStringLiteral("../share/shotcut/qml/filters"));
  for (const char* name : {"tessivane_rotate", "tessivane"}) {
    // The program's links are already resolved, so for a real path of /usr/bin/shotcut the cleaned
    // name is /usr/share/shotcut/qml/filters/tessivane/meta.qml, without the "bin/.." step.
    const QString meta = QDir::cleanPath(filters + QLatin1Char('/') + QLatin1String(name) +
                                         QStringLiteral("/meta.qml"));
    if (QFileInfo::exists(meta))
      report.found(QStringLiteral("Shotcut filter ") + QLatin1String(name), meta);
    else
      report.missing(QStringLiteral("Shotcut filter ") + QLatin1String(name),
                     QStringLiteral("belongs in ") + QDir::cleanPath(filters) + QLatin1Char('/') +
                         QLatin1String(name));
  }
}

}  // namespace

int runCheck(std::FILE* out) {
  Report report(out);
  checkMelt(report);
  checkKdenlive(report);
  checkShotcut(report);
  if (report.anyMissing())
    std::fprintf(out,
                 "Something is missing: the editors drop the effect from projects, and melt "
                 "renders them without it. See the README's installation section.\n");
  return report.anyMissing() ? 1 : 0;
}

}  // namespace tessivane::host
