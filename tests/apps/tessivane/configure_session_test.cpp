// `tessivane configure` on a real window under Xvfb, driven with xdotool as a user would: drag
// the rectangle's corner, drag the start angle's slider, press OK. Then the saved record must
// hold the new rectangle and angle, and `tessivane render` must turn the picture by that angle
// inside that rectangle. The screenshot of the dialog is kept in the test's output folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QUiLoader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "support/SliderThumb.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 480;

struct Outcome {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

QString outputFolder() {
  return QString::fromLocal8Bit(qgetenv("TESSIVANE_BUILD_DIR")) + "/test-output/configure-session";
}

// The source clip's picture, a pure function of (x, y): a red checkerboard of 60-pixel squares
// over a green gradient across and a blue gradient down, so that no turn maps it onto itself.
QRgb sourcePixel(double x, double y) {
  const int checker = (int(std::floor(x / 60)) + int(std::floor(y / 60))) & 1;
  auto clamp = [](double v) { return int(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
  return qRgb(checker ? 230 : 30, clamp(x * 255.0 / kWidth), clamp(y * 255.0 / kHeight));
}

// Where the checkerboard changes: colours there depend on the renderer's smoothing.
bool nearCheckerEdge(double x, double y) {
  const double fx = std::fmod(x, 60.0), fy = std::fmod(y, 60.0);
  return fx < 3 || fx > 57 || fy < 3 || fy > 57;
}

// The preview's one-pixel black border: the topmost row of the window area holding a run of
// exactly kWidth black pixels.
QPoint findPreview(const QImage& shot, const QRect& shown) {
  const QRect window = shown.intersected(shot.rect());
  auto black = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 12; };
  for (int y = window.top(); y <= window.bottom(); ++y) {
    int run = 0;
    for (int x = window.left(); x <= window.right() + 1; ++x) {
      if (x <= window.right() && black(x, y)) {
        ++run;
        continue;
      }
      if (run == kWidth) return QPoint(x - kWidth, y);
      run = 0;
    }
  }
  return QPoint(-1, -1);
}

class ConfigureSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(outputFolder());
    QDir().mkpath(prefsFolder());
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg"})
      ASSERT_FALSE(QStandardPathsFind(tool).isEmpty()) << tool << " is missing (scripts/setup)";
  }

  void TearDown() override {
    if (m_app && m_app->state() != QProcess::NotRunning) {
      m_app->kill();
      m_app->waitForFinished(5000);
    }
    if (m_xvfb && m_xvfb->state() != QProcess::NotRunning) {
      m_xvfb->terminate();
      if (!m_xvfb->waitForFinished(5000)) m_xvfb->kill();
      m_xvfb->waitForFinished(5000);
    }
  }

  static QString QStandardPathsFind(const char* tool) {
    for (const QString& dir : qEnvironmentVariable("PATH").split(':'))
      if (QFileInfo(dir + "/" + tool).isExecutable()) return dir + "/" + tool;
    return {};
  }

  QString prefsFolder() const { return m_dir.path() + "/config"; }
  QString path(const char* name) const { return m_dir.path() + "/" + name; }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", prefsFolder());
    if (!m_display.isEmpty()) {
      env.insert("DISPLAY", m_display);
      env.insert("QT_QPA_PLATFORM", "xcb");
    }
    return env;
  }

  Outcome run(const QString& program, const QStringList& args, int timeoutMs = 120000) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    Outcome r;
    if (!p.waitForFinished(timeoutMs)) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
  }

  Outcome xdotool(const QStringList& args) const {
    Outcome r = run("xdotool", args, 30000);
    QThread::msleep(120);
    return r;
  }

  void startXvfb() {
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProgram("Xvfb");
    m_xvfb->setArguments(
        {"-displayfd", "1", "-screen", "0", "1366x768x24", "-dpi", "96", "-nolisten", "tcp"});
    m_xvfb->start();
    ASSERT_TRUE(m_xvfb->waitForStarted(10000));
    for (int i = 0; i < 200 && m_display.isEmpty(); ++i) {
      m_xvfb->waitForReadyRead(50);
      const QByteArray line = m_xvfb->readAllStandardOutput().trimmed();
      if (!line.isEmpty()) m_display = ":" + QString::fromLatin1(line);
    }
    ASSERT_FALSE(m_display.isEmpty())
        << "Xvfb did not start: " << m_xvfb->readAllStandardError().toStdString();
  }

  // The whole screen as it is now.
  QImage screenshot(const QString& file) const {
    const Outcome r =
        run("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                       "1366x768", "-i", m_display, "-frames:v", "1", file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }

  // A clip of the source picture, `frames` frames at 25 fps, stored losslessly in RGB. With
  // `moving` the checkerboard slides 5 pixels left at every frame, so each frame differs.
  void makeClip(const QString& file, int frames, bool moving) const {
    const QString shift = moving ? "+5*N" : "";
    const QString geq = QString(
                            "geq=r='if(mod(floor((X%3)/60)+floor(Y/60)\\,2)\\,230\\,30)'"
                            ":g='X*255/%1':b='Y*255/%2'")
                            .arg(kWidth)
                            .arg(kHeight)
                            .arg(shift);
    const Outcome made =
        run("ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             QString("color=c=black:s=%1x%2:r=25,format=gbrp,%3").arg(kWidth).arg(kHeight).arg(geq),
             "-frames:v", QString::number(frames), "-c:v", "ffv1", "-pix_fmt", "bgr0", file});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
  }

  // Starts `tessivane ARGS` on the display and waits until its dialog has drawn. Where the
  // window is on the screen, and the preview's top-left corner there, which must be where
  // `previewInWindow` (the layout's) puts it.
  void openDialog(const QStringList& args, QPoint previewInWindow, QRect* window, QPoint* preview) {
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(environment());
    m_app->start(QStringLiteral(TESSIVANE_COMMAND), args);
    ASSERT_TRUE(m_app->waitForStarted(10000));

    Outcome found =
        run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Tessivane"}, 30000);
    ASSERT_EQ(found.code, 0) << "the dialog never showed: "
                             << m_app->readAllStandardError().toStdString();
    const QString id = QString::fromLatin1(found.out).split('\n').first().trimmed();
    const Outcome geometry = run("xdotool", {"getwindowgeometry", "--shell", id});
    int wx = 0, wy = 0, ww = 0, wh = 0;
    for (const QByteArray& line : geometry.out.split('\n')) {
      if (line.startsWith("X=")) wx = line.mid(2).toInt();
      if (line.startsWith("Y=")) wy = line.mid(2).toInt();
      if (line.startsWith("WIDTH=")) ww = line.mid(6).toInt();
      if (line.startsWith("HEIGHT=")) wh = line.mid(7).toInt();
    }
    ASSERT_GT(ww, kWidth);
    *window = QRect(wx, wy, ww, wh);

    // The window on the screen is laid out as its description says (waiting for its first
    // drawing, which a slow machine may take a while over).
    *preview = QPoint(-1, -1);
    for (int attempt = 0; attempt < 40 && preview->x() < 0; ++attempt) {
      QThread::msleep(250);
      *preview = findPreview(screenshot(path("before.png")), *window);
    }
    ASSERT_EQ(*preview, window->topLeft() + previewInWindow)
        << "preview not where the layout puts it";
  }

  QTemporaryDir m_dir;
  std::unique_ptr<QProcess> m_xvfb;
  std::unique_ptr<QProcess> m_app;
  QString m_display;
};

// Where the dialog's controls are, from its description as the platform lays it out.
struct Layout {
  QRect frameView;      // the preview, window coordinates
  QPoint thumb;         // slider 1's thumb centre
  QPoint okButton;      // centre
  QPoint cancelButton;  // centre
  QPoint clipThumb;     // the clip slider's thumb centre, at the frame asked for
  QRect clipSlider;     // window coordinates
};

// The clip slider is laid out at frame `clipFrame` of a clip of `clipFrames`.
Layout layoutOf(const QString& uiFile, int clipFrame = 0, int clipFrames = 1) {
  static int argc = 1;
  static char name[] = "configure_session_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  QUiLoader loader;
  QFile f(uiFile);
  f.open(QIODevice::ReadOnly);
  std::unique_ptr<QWidget> top(loader.load(&f));
  Layout l;
  if (!top) return l;
  top->adjustSize();
  top->show();
  QCoreApplication::processEvents();
  for (QWidget* w : top->findChildren<QWidget*>()) {
    const QString sig = w->property("signature").toString();
    const int id = w->property("controlID").toInt();
    if (sig == "Clip" && id == 1) l.frameView = QRect(w->mapTo(top.get(), QPoint(0, 0)), w->size());
    if (sig == "Sldr" && id == 1) l.thumb = sliderThumbCentre(static_cast<QSlider*>(w), top.get());
    if (sig == "ClpS" && id == 1) {
      auto* s = static_cast<QSlider*>(w);
      s->setRange(0, clipFrames - 1);
      s->setValue(clipFrame);
      l.clipThumb = sliderThumbCentre(s, top.get());
      l.clipSlider = QRect(s->mapTo(top.get(), QPoint(0, 0)), s->size());
    }
    const QString command = w->property("command").toString().leftJustified(4);
    if (command == "ok  ") l.okButton = w->mapTo(top.get(), w->rect().center());
    if (command == "not!") l.cancelButton = w->mapTo(top.get(), w->rect().center());
  }
  return l;
}

double readDouble(const QByteArray& b, int offset) {
  quint64 bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | quint8(b[offset + i]);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

qint16 readInt16(const QByteArray& b, int offset) {
  return qint16(quint16(quint8(b[offset]) | (quint8(b[offset + 1]) << 8)));
}

// How many of the sample points of `rendered` show the crop `active` of the source turned by
// `degrees` about its centre (counter-clockwise on screen for positive angles) over a black
// frame. The turned picture is not confined to the rectangle, so the rule is the same
// everywhere: a point shows the source point it came from, or black.
double agreement(const QImage& rendered, const QRect& active, double degrees) {
  const double theta = degrees * M_PI / 180.0;
  const double cx = active.left() + active.width() / 2.0;
  const double cy = active.top() + active.height() / 2.0;
  int checked = 0, agreeing = 0;
  for (int y = 2; y < kHeight - 2; y += 7) {
    for (int x = 2; x < kWidth - 2; x += 7) {
      // The source point that lands here: turned back, clockwise on screen.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double sx = cx + dx * std::cos(theta) - dy * std::sin(theta);
      const double sy = cy + dx * std::sin(theta) + dy * std::cos(theta);
      const bool inCrop = sx > active.left() + 3 && sx < active.right() - 3 &&
                          sy > active.top() + 3 && sy < active.bottom() - 3;
      const bool offCrop = sx < active.left() - 3 || sx > active.right() + 3 ||
                           sy < active.top() - 3 || sy > active.bottom() + 3;
      QRgb expected;
      if (inCrop && !nearCheckerEdge(sx, sy))
        expected = sourcePixel(sx, sy);
      else if (offCrop)
        expected = qRgb(0, 0, 0);
      else
        continue;
      const QRgb got = rendered.pixel(x, y);
      ++checked;
      if (std::abs(qRed(got) - qRed(expected)) <= 40 &&
          std::abs(qGreen(got) - qGreen(expected)) <= 40 &&
          std::abs(qBlue(got) - qBlue(expected)) <= 40)
        ++agreeing;
    }
  }
  return checked ? double(agreeing) / checked : 0.0;
}

TEST_F(ConfigureSession, DragCornerAndAngleThenOkIsWhatTheRenderUses) {
  const QString tessivane = QStringLiteral(TESSIVANE_COMMAND);
  const QString ui = QString::fromLocal8Bit(qgetenv("TESSIVANE_BUILD_DIR")) +
                     "/veltrion.bundle/Contents/Resources/veltrion.nib/configNTSC.ui";
  const Layout layout = layoutOf(ui);
  ASSERT_EQ(layout.frameView.size(), QSize(kWidth, kHeight));

  // The clip: two seconds of the picture above.
  const QString clip = path("clip.mkv");
  ASSERT_NO_FATAL_FAILURE(makeClip(clip, 50, false));

  startXvfb();
  QRect shown;
  QPoint preview;
  ASSERT_NO_FATAL_FAILURE(
      openDialog({"configure", clip}, layout.frameView.topLeft(), &shown, &preview));
  const int wx = shown.x(), wy = shown.y();

  // Drag the bottom-right handle up and left by (-240, -120): the rectangle becomes the
  // top-left 480 x 360 of the frame.
  const QPoint corner = preview + QPoint(kWidth - 3, kHeight - 3);
  xdotool({"mousemove", QString::number(corner.x()), QString::number(corner.y())});
  xdotool({"mousedown", "1"});
  for (int step = 1; step <= 12; ++step)
    xdotool({"mousemove", QString::number(corner.x() - 20 * step),
             QString::number(corner.y() - 10 * step)});
  xdotool({"mouseup", "1"});

  // Drag slider 1's thumb to the right.
  const QPoint thumb = QPoint(wx, wy) + layout.thumb;
  xdotool({"mousemove", QString::number(thumb.x()), QString::number(thumb.y())});
  xdotool({"mousedown", "1"});
  for (int step = 1; step <= 4; ++step)
    xdotool({"mousemove", QString::number(thumb.x() + 10 * step), QString::number(thumb.y())});
  xdotool({"mouseup", "1"});
  QThread::msleep(300);

  const QString shotFile = outputFolder() + "/dialog.png";
  const QImage shot = screenshot(shotFile);
  std::printf("screenshot of the dialog: %s\n", qPrintable(shotFile));
  ASSERT_FALSE(shot.isNull());

  const QPoint ok = QPoint(wx, wy) + layout.okButton;
  xdotool({"mousemove", QString::number(ok.x()), QString::number(ok.y())});
  xdotool({"click", "1"});
  ASSERT_TRUE(m_app->waitForFinished(30000)) << "the dialog did not close on OK";
  EXPECT_EQ(m_app->exitCode(), 0) << m_app->readAllStandardError().toStdString();

  // The saved record, as rsrc dumps it: the rectangle and the start angle are the new ones.
  const QString prefs = prefsFolder() + "/kelvo-Prefs";
  const Outcome dumped = run(QStringLiteral(RSRC_COMMAND), {"dump", prefs});
  ASSERT_EQ(dumped.code, 0) << dumped.err.toStdString();
  EXPECT_TRUE(dumped.out.contains("Config Settings")) << dumped.out.toStdString();
  const Outcome raw = run(QStringLiteral(RSRC_COMMAND), {"dump", prefs, "--raw", "Pref", "1"});
  ASSERT_EQ(raw.code, 0) << raw.err.toStdString();
  ASSERT_EQ(raw.out.size(), 396);
  const double left = readDouble(raw.out, 8), right = readDouble(raw.out, 16);
  const double top = readDouble(raw.out, 24), bottom = readDouble(raw.out, 32);
  EXPECT_NEAR(left, 0.0, 1e-9);
  EXPECT_NEAR(top, 0.0, 1e-9);
  EXPECT_NEAR(right, 480.0 / kWidth, 1.5 / kWidth);
  EXPECT_NEAR(bottom, 360.0 / kHeight, 1.5 / kHeight);
  const int startAngle = readInt16(raw.out, 108);
  EXPECT_EQ(readInt16(raw.out, 110), 50);
  EXPECT_GT(startAngle, 30) << "slider 1 did not move";
  std::printf("saved: rectangle (%.4f, %.4f, %.4f, %.4f), start angle %d\n", left, right, top,
              bottom, startAngle);

  // The render turns the picture by the new angle inside the new rectangle.
  const Outcome rendered =
      run(tessivane, {"render", clip, "-o", path("out%d.png"), "--frames", "1", "--quiet"});
  ASSERT_EQ(rendered.code, 0) << rendered.err.toStdString();
  const QImage frame = QImage(path("out1.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
  const QRect active(QPoint(int(left * kWidth), int(top * kHeight)),
                     QPoint(int(right * kWidth) - 1, int(bottom * kHeight) - 1));
  const double atNewAngle = agreement(frame, active, startAngle);
  const double atOldAngle = agreement(frame, active, 10);
  const double inOldRect = agreement(frame, QRect(0, 0, kWidth, kHeight), startAngle);
  std::printf("agreement: new angle %.3f, old angle %.3f, whole frame %.3f\n", atNewAngle,
              atOldAngle, inOldRect);
  EXPECT_GT(atNewAngle, 0.99);
  EXPECT_LT(atOldAngle, 0.8);
  EXPECT_LT(inOldRect, 0.8);
}

// How many pixels of the preview in `shot` (top-left corner at `preview`) differ from `frame`
// by more than the renderer's smoothing does between two drawings of one picture, leaving out
// the edges where the view draws the rectangle's outline and handles.
int differingPixels(const QImage& shot, QPoint preview, const QImage& frame, int* worst) {
  constexpr int kMargin = 8, kTolerance = 2;
  int differing = 0;
  *worst = 0;
  for (int y = kMargin; y < kHeight - kMargin; ++y) {
    for (int x = kMargin; x < kWidth - kMargin; ++x) {
      const QRgb a = shot.pixel(preview.x() + x, preview.y() + y), b = frame.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
      *worst = std::max(*worst, d);
      if (d > kTolerance) ++differing;
    }
  }
  return differing;
}

// `configure --frame 40` shows frame 40 as the render makes it, and the clip slider's last
// position shows the clip's last frame as the render makes it.
TEST_F(ConfigureSession, PreviewIsTheRenderOfTheFrameShown) {
  constexpr int kFrames = 50, kOpened = 40;
  const QString ui = QString::fromLocal8Bit(qgetenv("TESSIVANE_BUILD_DIR")) +
                     "/veltrion.bundle/Contents/Resources/veltrion.nib/configNTSC.ui";
  const Layout layout = layoutOf(ui, kOpened, kFrames);
  ASSERT_EQ(layout.frameView.size(), QSize(kWidth, kHeight));
  const QString clip = path("moving.mkv");
  ASSERT_NO_FATAL_FAILURE(makeClip(clip, kFrames, true));

  startXvfb();
  QRect window;
  QPoint preview;
  ASSERT_NO_FATAL_FAILURE(openDialog({"configure", clip, "--frame", QString::number(kOpened)},
                                     layout.frameView.topLeft(), &window, &preview));
  const QImage opened = screenshot(outputFolder() + "/opened-on-frame-40.png");

  // Drag the clip slider's thumb past the slider's right end.
  const QPoint thumb = window.topLeft() + layout.clipThumb;
  const int beyond = window.left() + layout.clipSlider.right() + 40;
  xdotool({"mousemove", QString::number(thumb.x()), QString::number(thumb.y())});
  xdotool({"mousedown", "1"});
  for (int step = 1; step <= 4; ++step)
    xdotool({"mousemove", QString::number(thumb.x() + (beyond - thumb.x()) * step / 4),
             QString::number(thumb.y())});
  xdotool({"mouseup", "1"});
  QThread::msleep(300);
  const QImage atEnd = screenshot(outputFolder() + "/clip-slider-at-the-end.png");

  const QPoint cancel = window.topLeft() + layout.cancelButton;
  xdotool({"mousemove", QString::number(cancel.x()), QString::number(cancel.y())});
  xdotool({"click", "1"});
  ASSERT_TRUE(m_app->waitForFinished(30000)) << "the dialog did not close on Cancel";
  EXPECT_EQ(m_app->exitCode(), 0) << m_app->readAllStandardError().toStdString();

  const Outcome rendered =
      run(QStringLiteral(TESSIVANE_COMMAND), {"render", clip, "-o", path("out%d.png"), "--quiet"});
  ASSERT_EQ(rendered.code, 0) << rendered.err.toStdString();
  // The sequence is numbered from 1.
  const QImage frame40 = QImage(path("out41.png")).convertToFormat(QImage::Format_RGB32);
  const QImage lastFrame = QImage(path("out50.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(frame40.size(), QSize(kWidth, kHeight));
  ASSERT_EQ(lastFrame.size(), QSize(kWidth, kHeight));

  int worst = 0;
  // The two frames differ, so a stale picture cannot pass for the last one.
  ASSERT_GT(differingPixels(lastFrame, QPoint(0, 0), frame40, &worst), kWidth * kHeight / 10);
  const int offOpened = differingPixels(opened, preview, frame40, &worst);
  std::printf("opened on frame 40: %d pixels differ from the render, by up to %d\n", offOpened,
              worst);
  EXPECT_EQ(offOpened, 0);
  const int offLast = differingPixels(atEnd, preview, lastFrame, &worst);
  std::printf(
      "at the clip slider's end: %d pixels differ from the render's last frame, by up "
      "to %d\n",
      offLast, worst);
  EXPECT_EQ(offLast, 0);
}

}  // namespace

namespace {

// Without a screen to show the window on, or with a frame the clip lacks, the command says so
// in one line and fails, before the plug-in is asked for anything.
TEST(ConfigureCommand, RefusesWhatItCannotShow) {
  struct Case {
    QStringList args;
    QStringList unset;
    QString platform;
    const char* says;
  } cases[] = {
      {{"configure"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}, "needs a display"},
      {{"configure"}, {}, "offscreen", "not the offscreen platform"},
      {{"configure", "--frame", "150"}, {}, "offscreen", "--frame 150 is outside"},
      {{"configure", "--frame", "-1"}, {}, "offscreen", "--frame -1 is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A Preferences folder that cannot exist or be made (below a file).
    env.insert("XDG_CONFIG_HOME", "/dev/null/prefs");
    for (const QString& name : c.unset) env.remove(name);
    if (!c.platform.isEmpty()) env.insert("QT_QPA_PLATFORM", c.platform);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSIVANE_COMMAND), c.args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QString("tessivane: ")) && err.contains(c.says)) << err.toStdString();
  }
}

}  // namespace
