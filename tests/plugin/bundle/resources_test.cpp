// The bundle's resources. The window descriptions: every control the dialog code names, with its
// identifier and command, laid out so that a person can use the window on a small screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QUiLoader>
#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// The descriptions as the build put them into the bundle (some are written from a template).
QString nibPath(const char* nib, const char* window) {
  // With TESSIVANE_BUILD_DIR unset the prefix is empty and the path starts at /veltrion.bundle;
  // the failed open in load then prints that path.
  return QString::fromLocal8Bit(qgetenv("TESSIVANE_BUILD_DIR")) +
         "/veltrion.bundle/Contents/Resources/" + nib + ".nib/" + window + ".ui";
}

// Loads a description with plain widgets and keeps the class name each widget was asked for,
// so that custom control classes can be checked by their identifier.
class RecordingLoader : public QUiLoader {
 public:
  std::map<QString, QString> classOf;  // object name -> class in the description
  // QUiLoader calls this for the widgets it builds from the description. The name is recorded
  // before the branch, so plain Qt classes and dotted custom ones both end up in classOf.
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    classOf[name] = className;
    // A dotted name is a toolbox class identifier, which QUiLoader has no widget for; a bare
    // QWidget takes its place so that the rest of the window still loads.
    if (className.contains('.')) {
      auto* w = new QWidget(parent);
      // Object names tie the parts together: classOf is keyed by them and the tab stops refer to
      // them.
      w->setObjectName(name);
      // The toolbox puts colour boxes into the Tab order, as it does Qt's own buttons.
      if (className == "com.brellik.quillane.color") w->setFocusPolicy(Qt::TabFocus);
      return w;
    }
    return QUiLoader::createWidget(className, parent, name);
  }
};

// Owns the widget tree. The pointers that control and withCommand return belong to top and die
// with it.
struct Loaded {
  std::unique_ptr<QWidget> top;
  std::map<QString, QString> classOf;
  QStringList tabStops;

  // Searches the descendants of top, not top itself, and returns the first match. A widget without
  // these properties reads as an empty signature and number 0, so it does not match a real
  // signature.
  QWidget* control(const char* signature, int number) const {
    for (QWidget* w : top->findChildren<QWidget*>())
      if (w->property("signature").toString() == signature &&
          w->property("controlID").toInt() == number)
        return w;
    return nullptr;
  }
  // Pads the stored command to four characters before comparing, so a description that says "ok"
  // is found by "ok  ". The isValid check keeps widgets without a command out, since their empty
  // text would pad to four spaces.
  std::vector<QWidget*> withCommand(const char* command) const {
    std::vector<QWidget*> found;
    for (QWidget* w : top->findChildren<QWidget*>())
      if (w->property("command").isValid() &&
          w->property("command").toString().leftJustified(4, ' ') == command)
        found.push_back(w);
    return found;
  }
};

// Reads the description twice: once to build the widgets, once as XML for the tab stops in their
// written order. The checks here are EXPECTs because gtest's ASSERT macros need a void function,
// so callers must test top themselves before using it.
Loaded load(const char* nib, const char* window) {
  Loaded result;
  QFile file(nibPath(nib, window));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  RecordingLoader loader;
  result.top.reset(loader.load(&file));
  EXPECT_NE(result.top, nullptr) << loader.errorString().toStdString();
  result.classOf = loader.classOf;
  // The loader has read the file to its end; without the rewind the XML pass would find no tab
  // stops.
  file.seek(0);
  QXmlStreamReader xml(&file);
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"tabstop")
      result.tabStops << xml.readElementText();
  if (result.top) {
    // A child counts as visible only once its window is shown, and processing the events lets the
    // layout settle. The visibility and size checks in the tests depend on both.
    result.top->show();
    QApplication::processEvents();
  }
  return result;
}

class NibTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // outlast this function.
    static int argc = 1;
    static char name[] = "resources_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, and widgets need it to exist first. It is left
    // alive until the process ends.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

struct ConfigWindow {
  const char* name;
  int width, height;  // the format's frame size
  int mediaIndex;     // the choice the window stands for
};

const ConfigWindow kWindows[] = {
    {"configNTSC", 720, 480, 0},
    {"configPAL", 720, 576, 1},
    {"configHD", 960, 540, 2},
};

// A 1366 x 768 screen less room for a title bar, window borders and a panel.
constexpr int kScreenWidth = 1366 - 16;
// That leaves 1350 x 704. The PAL view, 576 high, thus has 128 pixels left for whatever stands
// above or below it.
constexpr int kScreenHeight = 768 - 64;

TEST_F(NibTest, ConfigWindowsHoldEveryControlTheCodeNames) {
  for (const ConfigWindow& win : kWindows) {
    SCOPED_TRACE(win.name);
    Loaded ui = load("veltrion", win.name);
    ASSERT_TRUE(ui.top);

    QWidget* view = ui.control("Clip", 1);
    ASSERT_TRUE(view);
    EXPECT_EQ(ui.classOf[view->objectName()], "com.brellik.quillane.clip");
    EXPECT_EQ(view->size(), QSize(win.width, win.height));

    for (int n = 1; n <= 6; ++n) {
      SCOPED_TRACE(n);
      QWidget* box = ui.control("Colr", n);
      ASSERT_TRUE(box);
      EXPECT_EQ(ui.classOf[box->objectName()], "com.brellik.quillane.color");
      // Command codes run from Col1 to Col6, matching the control number.
      EXPECT_EQ(box->property("command").toString(), QString("Col%1").arg(n));
      EXPECT_TRUE(qobject_cast<QLabel*>(ui.control("CLgd", n)));
      auto* slider = qobject_cast<QSlider*>(ui.control("Sldr", n));
      ASSERT_TRUE(slider);
      EXPECT_TRUE(qobject_cast<QLabel*>(ui.control("Lgnd", n)));
      // Only the first two sliders have their range pinned, at one full turn either way. The other
      // four must exist with a label, whatever their range.
      if (n <= 2) {
        EXPECT_EQ(slider->minimum(), -360);
        EXPECT_EQ(slider->maximum(), 360);
        EXPECT_TRUE(slider->isVisible());
      } else {
        EXPECT_TRUE(qobject_cast<QLabel*>(ui.control("Labl", n)));
      }
    }
    EXPECT_TRUE(qobject_cast<QSlider*>(ui.control("ClpS", 1)));
    EXPECT_TRUE(qobject_cast<QLabel*>(ui.control("ClpM", 1)));
    EXPECT_TRUE(ui.control("Rect", 1));
    EXPECT_TRUE(ui.control("Rect", 2));

    auto* media = qobject_cast<QComboBox*>(ui.control("Medi", 1));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->count(), 3);
    EXPECT_EQ(media->currentIndex(), win.mediaIndex);
    EXPECT_EQ(media->property("command").toString(), "Medi");

    // Each of these strings serves as both the control's signature and its command.
    for (const char* option : {"Sync", "Outs", "Acti"}) {
      auto* box = qobject_cast<QCheckBox*>(ui.control(option, 1));
      ASSERT_TRUE(box) << option;
      EXPECT_EQ(box->property("command").toString(), option);
    }
    // Codes are written at their full four characters because withCommand compares against padded
    // text. Exactly one button may send each; a duplicate fails as surely as a missing one.
    for (const char* command : {"ok  ", "not!", "Info", "Adva", "Revi", "Rset", "Sall", "Help"}) {
      auto senders = ui.withCommand(command);
      ASSERT_EQ(senders.size(), 1u) << command;
      EXPECT_TRUE(qobject_cast<QPushButton*>(senders[0])) << command;
    }
  }
}

TEST_F(NibTest, ConfigWindowsShowOnlyWhatTheEffectUses) {
  for (const ConfigWindow& win : kWindows) {
    SCOPED_TRACE(win.name);
    Loaded ui = load("veltrion", win.name);
    ASSERT_TRUE(ui.top);
    for (int n = 1; n <= 6; ++n) {
      SCOPED_TRACE(n);
      // Sliders 1 and 2 are in use, so 3 to 6 must be present but hidden, along with their labels.
      const bool used = n <= 2;
      EXPECT_EQ(ui.control("Sldr", n)->isVisible(), used);
      EXPECT_EQ(ui.control("Lgnd", n)->isVisible(), used);
      if (!used) {
        EXPECT_FALSE(ui.control("Labl", n)->isVisible());
      }
      // Colour boxes are counted separately from sliders: just the first one shows, so for n = 2
      // the slider is visible and the box is not.
      EXPECT_EQ(ui.control("Colr", n)->isVisible(), n == 1);
      EXPECT_EQ(ui.control("CLgd", n)->isVisible(), n == 1);
    }
    EXPECT_FALSE(ui.control("Rect", 1)->isVisible());
    EXPECT_FALSE(ui.control("Rect", 2)->isVisible());
  }
}

TEST_F(NibTest, ConfigWindowsFitASmallScreenAndWorkFromTheKeyboard) {
  for (const ConfigWindow& win : kWindows) {
    SCOPED_TRACE(win.name);
    Loaded ui = load("veltrion", win.name);
    ASSERT_TRUE(ui.top);
    EXPECT_LE(ui.top->width(), kScreenWidth);
    EXPECT_LE(ui.top->height(), kScreenHeight);

    auto* ok = qobject_cast<QPushButton*>(ui.withCommand("ok  ").at(0));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->isDefault());
    // With a second default button, it would be unclear which one Enter presses.
    for (QPushButton* b : ui.top->findChildren<QPushButton*>())
      if (b != ok) {
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
      }
    EXPECT_TRUE(ui.withCommand("not!").at(0)->isVisible());  // Escape presses it

    // Tab reaches every control a person can use, starting with the start angle.
    ASSERT_FALSE(ui.tabStops.isEmpty());
    EXPECT_EQ(ui.tabStops.first(), ui.control("Sldr", 1)->objectName());
    // The set answers only whether a widget is listed; the order is checked by the walk along the
    // focus chain below.
    std::set<QString> stops(ui.tabStops.begin(), ui.tabStops.end());
    for (QWidget* w : ui.top->findChildren<QWidget*>())
      if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
        EXPECT_TRUE(stops.count(w->objectName())) << w->objectName().toStdString();
      }
    // Follows Qt's real focus chain from the first stop and skips widgets that do not take Tab,
    // such as labels. Visibility is not considered here, so a hidden widget with Tab focus lying
    // between two stops has to be listed too.
    QWidget* w = ui.top->findChild<QWidget*>(ui.tabStops.first());
    for (qsizetype i = 1; i < ui.tabStops.size(); ++i) {
      w = w->nextInFocusChain();
      while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
      EXPECT_EQ(w->objectName(), ui.tabStops[i]);
    }
  }
}

// Both commands are needed so that the window can be closed by its default button as well as by
// the cancelling one.
TEST_F(NibTest, AboutWindowHasTheTextsAndBothClosingCommands) {
  Loaded ui = load("about", "about");
  ASSERT_TRUE(ui.top);
  EXPECT_TRUE(qobject_cast<QLabel*>(ui.control("Plug", 1)));
  EXPECT_TRUE(qobject_cast<QLabel*>(ui.control("Vers", 1)));
  auto* ok = qobject_cast<QPushButton*>(ui.withCommand("ok  ").at(0));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->isDefault());
  EXPECT_TRUE(qobject_cast<QPushButton*>(ui.withCommand("not!").at(0)));
}

}  // namespace

namespace {

// The build typesets the user's guide into the bundle: a PDF of a few pages.
TEST(ManualTest, BundleHoldsTheTypesetGuide) {
  QFile pdf(QString::fromLocal8Bit(qgetenv("TESSIVANE_BUILD_DIR")) +
            "/veltrion.bundle/Contents/Resources/manual.pdf");
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << pdf.fileName().toStdString();
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-"));
  // Takes the first /Count entry in the file as the number of pages. It must be stored as plain
  // text: inside a compressed object stream the pattern would not find it.
  QRegularExpression pages("/Count (\\d+)");
  // Latin-1 maps every byte to one character, so the binary parts of the PDF cannot upset the
  // conversion.
  QRegularExpressionMatch m = pages.match(QString::fromLatin1(bytes));
  ASSERT_TRUE(m.hasMatch());
  EXPECT_GE(m.captured(1).toInt(), 3);
}

}  // namespace
