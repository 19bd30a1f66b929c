// A real window on a real X display: shows the window "smoke" of the test bundle, reports where
// its controls are, and writes down the commands and slider actions that arrive. Its "Done"
// command takes a screenshot of the display and ends the program. Driven by smoke.sh.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <string>

#include "toolbox/Carbon.h"

namespace {

std::string gOutput;
WindowRef gWindow = nullptr;
int gCommands = 0;
int gActions = 0;

ControlRef Find(const char (&sig)[5], SInt32 id) {
  ControlID cid{FOUR_CHAR_CODE(sig), id};
  ControlRef c = nullptr;
  GetControlByID(gWindow, &cid, &c);
  return c;
}

// Where to click a control, in window coordinates: its middle, or for a slider at its lowest
// value the thumb at its left end.
void Report(const char* what, ControlRef c, bool leftEnd = false) {
  Rect r;
  GetControlBounds(c, &r);
  std::printf("at %s %d %d\n", what, leftEnd ? r.left + 5 : (r.left + r.right) / 2,
              (r.top + r.bottom) / 2);
}

// Paints its value as a colour into the window's port.
OSStatus BoxHandler(EventHandlerCallRef, EventRef e, void*) {
  if (GetEventKind(e) != kEventControlDraw) return eventNotHandledErr;
  ControlRef c = nullptr;
  GetEventParameter(e, kEventParamDirectObject, typeControlRef, nullptr, sizeof c, nullptr, &c);
  Rect b;
  GetControlBounds(c, &b);
  const UInt32 v = UInt32(GetControl32BitValue(c));
  const RGBColor color{UInt16(((v >> 16) & 0xFF) * 257), UInt16(((v >> 8) & 0xFF) * 257),
                       UInt16((v & 0xFF) * 257)};
  RGBForeColor(&color);
  PaintRect(&b);
  std::printf("draw %06x\n", unsigned(v));
  const RGBColor black{0, 0, 0};
  RGBForeColor(&black);
  FrameRect(&b);
  return noErr;
}

void SliderAction(ControlRef c, ControlPartCode part) {
  const SInt32 v = GetControl32BitValue(c);
  std::printf("action %d %d\n", part, int(v));
  std::fflush(stdout);
  ++gActions;
  Str255 text;
  NumToString(v, text);
  SetControlData(Find("Lgnd", 1), 0, kControlStaticTextTextTag, text[0], text + 1);
  // The box follows the slider: from blue to red.
  SetControl32BitValue(Find("Box ", 1), (SInt32(v * 255 / 100) << 16) | (255 - v * 255 / 100));
}

OSStatus CommandHandler(EventHandlerCallRef, EventRef e, void*) {
  HICommand command{};
  GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                    &command);
  const UInt32 id = command.commandID;
  std::printf("command %c%c%c%c\n", char(id >> 24), char(id >> 16), char(id >> 8), char(id));
  std::fflush(stdout);
  ++gCommands;
  if (id == kHICommandOK) {
    QCoreApplication::processEvents();
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const bool saved = shot.save(QString::fromStdString(gOutput + "/toolbox-smoke.png"));
    std::printf("screenshot %s\n", saved ? "saved" : "failed");
    // What the screen shows in the middle of the box, which the slider recoloured.
    Rect b;
    GetControlBounds(Find("Box ", 1), &b);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || top->windowTitle() != QLatin1String("Tessivane toolbox smoke"))
        continue;
      const QPoint at = top->mapToGlobal(QPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2));
      std::printf("box shows %06x\n", shot.toImage().pixel(at) & 0xFFFFFFu);
    }
    std::fflush(stdout);
    QuitAppModalLoopForWindow(gWindow);
  }
  return noErr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: toolbox_smoke BUNDLE OUTPUT\n");
    return 2;
  }
  gOutput = argv[2];
  QApplication app(argc, argv);

  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(argv[1]), CFIndex(std::string(argv[1]).size()), true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  if (!bundle) {
    std::fprintf(stderr, "no test bundle at %s\n", argv[1]);
    return 2;
  }
  const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
  ToolboxObjectClassRef box = nullptr;
  RegisterToolboxObjectClass(CFSTR("com.brellik.quillane.toolboxtest.box"), nullptr, 1, &draw,
                             BoxHandler, nullptr, &box);
  IBNibRef nib = nullptr;
  OSStatus status = CreateNibReferenceWithCFBundle(bundle, CFSTR("test"), &nib);
  if (status == noErr) status = CreateWindowFromNib(nib, CFSTR("smoke"), &gWindow);
  if (nib) DisposeNibReference(nib);
  if (status != noErr) {
    std::fprintf(stderr, "cannot make the window: %d\n", int(status));
    return 1;
  }
  const EventTypeSpec process = {kEventClassCommand, kEventCommandProcess};
  InstallWindowEventHandler(gWindow, CommandHandler, 1, &process, nullptr, nullptr);
  SetControlAction(Find("Sldr", 1), NewControlActionUPP(SliderAction));
  SetControl32BitValue(Find("Box ", 1), 0x0000FF);
  ShowWindow(gWindow);
  BringToFront(gWindow);
  Report("slider", Find("Sldr", 1), true);
  Report("smoke", Find("Butn", 1));
  Report("done", Find("Butn", 2));
  std::printf("ready\n");
  std::fflush(stdout);
  RunAppModalLoopForWindow(gWindow);
  DisposeWindow(gWindow);
  UnregisterToolboxObjectClass(box);
  CFRelease(bundle);
  std::printf("commands %d actions %d\n", gCommands, gActions);
  return gCommands >= 2 && gActions >= 1 ? 0 : 1;
}
