// OK on a fresh account, where the Preferences folder does not exist yet, and where it cannot be
// made: the settings are stored in the first case, and the user is told in the second.
#include "DialogSession.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/prefsloader.h"

namespace {

using namespace dialogtest;

// HOME and XDG_CONFIG_HOME of one test, put back afterwards.
class SavingOnAFreshAccount : public DialogSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_root.isValid());
    for (auto& [name, old] : m_saved)
      if (const char* v = std::getenv(name)) old = v;
    DialogSession::SetUp();
  }
  void TearDown() override {
    DialogSession::TearDown();
    for (auto& [name, old] : m_saved) old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name);
  }
  Prefs prefs() const override { return Prefs::AsGiven; }

  std::string path(const char* name) const { return m_root.path().toStdString() + "/" + name; }

  // One edit (start angle 15), then OK; what alert came, if any.
  std::optional<tbtest::SeenAlert> editAndConfirm(bool expectAlert) {
    config.sliders[0] = 0;
    tbtest::SeenAlert seen;
    std::optional<tbtest::SeenAlert> result;
    // An alert nobody expected is noted and closed, so that the session cannot hang on it.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        result = tbtest::SeenAlert{};
        result->headline = box->text();
        box->close();
      }
    });
    tbtest::Script script;
    script.call([] { pressKey("Sldr", 1, Qt::Key_PageUp); }).call([] { pressButton("ok  "); });
    if (expectAlert)
      script.answerAlert(1, &seen);
    else
      guard.start(50);
    run(script);
    if (expectAlert) result = seen;
    return result;
  }

  QTemporaryDir m_root;
  std::pair<const char*, std::optional<std::string>> m_saved[2] = {{"XDG_CONFIG_HOME", {}},
                                                                   {"HOME", {}}};
};

TEST_F(SavingOnAFreshAccount, OkMakesThePreferencesFolderAndStoresTheSettings) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::mkdir(path("home").c_str(), 0755);
  ::setenv("HOME", path("home").c_str(), 1);
  const auto alert = editAndConfirm(false);
  EXPECT_FALSE(alert) << "unexpected alert: " << alert->headline.toStdString();
  EXPECT_EQ(GetLastItemHit(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path("home/.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  pluginDataRec stored{};
  ResetConfig(&stored, true);
  ASSERT_TRUE(ReadConfig(&stored));
  EXPECT_EQ(stored.sliders[0], 15);
}

TEST_F(SavingOnAFreshAccount, OkThatCannotStoreNamesTheFileAndWhyThenCloses) {
  QFile plain(QString::fromStdString(path("plain")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  ::setenv("XDG_CONFIG_HOME", path("plain/config").c_str(), 1);
  const auto alert = editAndConfirm(true);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->icon, "caution");
  EXPECT_EQ(alert->headline, "Your settings could not be saved.");
  EXPECT_TRUE(alert->text.startsWith(
      QString::fromStdString("They could not be written to " + path("plain/config/kelvo-Prefs") +
                             ": a file is in the place of its folder.")))
      << alert->text.toStdString();
  EXPECT_EQ(alert->buttons.size(), 1u);
  EXPECT_EQ(GetLastItemHit(), 1) << "the dialog closes as OK";
  EXPECT_EQ(config.sliders[0], 15) << "the edits stay in effect";
  EXPECT_EQ(QFileInfo(plain).size(), 0);
}

}  // namespace
