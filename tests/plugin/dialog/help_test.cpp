// The dialog's Help command: the user's guide of the bundle opened in the user's viewer, and
// the notices when it cannot be.
#include "DialogSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace dialogtest;

// The bundle the dialog finds by its identifier, as the plug-in's code finds it.
QString bundleFolder() {
  CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR(cMyBundleID));
  if (!b) return {};
  CFURLRef url = CFBundleCopyBundleURL(b);
  UInt8 path[4096];
  const bool ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  return ok ? QFile::decodeName(reinterpret_cast<const char*>(path)) : QString();
}

// A PATH whose xdg-open, when there is one, notes the document it was asked to open.
class HelpSession : public DialogSession {
 protected:
  void SetUp() override {
    DialogSession::SetUp();
    ASSERT_TRUE(m_bin.isValid());
    m_path = qgetenv("PATH");
    m_opened = m_bin.path() + "/opened";
  }
  void TearDown() override {
    qputenv("PATH", m_path);
    DialogSession::TearDown();
  }
  // An opener on PATH (by default one that notes its document), or none.
  void withOpener(bool present, const QByteArray& body = {}) {
    QFile script(m_bin.path() + "/xdg-open");
    script.remove();
    if (present) {
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      script.write(body.isEmpty()
                       ? ("#!/bin/sh\nprintf '%s' \"$1\" > '" + m_opened + "'\n").toUtf8()
                       : body);
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", QFile::encodeName(m_bin.path()) + (present ? ":/usr/bin:/bin" : ""));
  }
  // Help, the alert it shows answered, then Cancel; whether the dialog stayed up meanwhile.
  tbtest::SeenAlert helpAlert(bool& dialogStays) {
    tbtest::SeenAlert seen;
    tbtest::Script script;
    script.call([] { pressButton("Help"); }).answerAlert(1, &seen).call([&] {
      dialogStays = shownConfigWindow() != nullptr && !QApplication::activeModalWidget();
      pressButton("not!");
    });
    run(script);
    return seen;
  }
  QString opened() const {
    QFile f(m_opened);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  QTemporaryDir m_bin;
  QByteArray m_path;
  QString m_opened;
};

TEST_F(HelpSession, OpensTheGuideOfTheBundle) {
  withOpener(true);
  bool alertShown = true;
  tbtest::Script script;
  script.call([] { pressButton("Help"); }).call([&] {
    for (int i = 0; i < 200 && opened().isEmpty(); ++i) QTest::qWait(10);
    alertShown = QApplication::activeModalWidget() != nullptr;
    pressButton("not!");
  });
  run(script);
  EXPECT_FALSE(alertShown);
  EXPECT_EQ(opened(), bundleFolder() + "/Contents/Resources/manual.pdf");
}

TEST_F(HelpSession, NoGuideInTheBundleIsNotedAndNothingElseHappens) {
  withOpener(true);
  const QString manual = bundleFolder() + "/Contents/Resources/manual.pdf";
  ASSERT_TRUE(QFile::remove(manual)) << manual.toStdString();
  bool dialogStays = false;
  const pluginDataRec opening = config;
  const tbtest::SeenAlert seen = helpAlert(dialogStays);
  EXPECT_EQ(seen.icon, "caution");
  EXPECT_EQ(seen.headline, "Internal Notification:");
  EXPECT_EQ(seen.text, "Cannot locate manual in bundle");
  EXPECT_TRUE(dialogStays);
  EXPECT_TRUE(opened().isEmpty());
  EXPECT_TRUE(sameRecord(config, opening));
}

// Without an opener, or with one that finds no program for PDF files (as xdg-open does on a
// machine without a viewer), the user is told so in words, and where the guide is.
TEST_F(HelpSession, NoProgramForTheGuideSaysWhereItIs) {
  struct Case {
    const char* what;
    const char* opener;  // the stand-in's script; nullptr: none on PATH
  } cases[] = {
      {"no opener", nullptr},
      {"an opener without a viewer",
       "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withOpener(c.opener != nullptr, c.opener);
    bool dialogStays = false;
    const tbtest::SeenAlert seen = helpAlert(dialogStays);
    EXPECT_EQ(seen.icon, "caution");
    EXPECT_EQ(seen.headline, "No program to open PDF files was found.");
    EXPECT_TRUE(seen.text.startsWith("The manual is at " + bundleFolder() +
                                     "/Contents/Resources/manual.pdf."))
        << seen.text.toStdString();
    EXPECT_EQ(seen.buttons.size(), 1u);
    EXPECT_TRUE(dialogStays);
  }
}

}  // namespace
