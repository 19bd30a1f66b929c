// Windows from nib folders: one Qt Designer file per window, custom controls by class identifier.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QUiLoader>

#include "quickdraw/GrafPortPrivate.h"
#include "toolbox/IBCarbonRuntime.h"
#include "toolbox/ToolboxPrivate.h"

namespace tb = tessivane::platform::toolbox;
using tb::ControlKind;

struct OpaqueIBNibRef {
  QString path;  // the NAME.nib folder
};

namespace tessivane::platform::toolbox {
void registerControl(OpaqueControlRef* c);
}

namespace {

// Makes the window's own widget for the top level and controls of the registered classes
// for custom class identifiers; remembers every widget it made, in description order.
class NibLoader : public QUiLoader {
 public:
  std::vector<QWidget*> made;
  tb::WindowWidget* top = nullptr;
  QString missingClass;

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    if (!parent) {
      top = new tb::WindowWidget;
      top->setObjectName(name);
      return top;
    }
    QWidget* w = nullptr;
    if (auto cls = tb::findObjectClass(className)) {
      auto* custom = new tb::CustomControlWidget(parent);
      custom->objectClass = cls;
      if (cls->wants(kEventClassControl, kEventControlSetFocusPart))
        custom->setFocusPolicy(Qt::TabFocus);
      w = custom;
    } else {
      // Only Qt's own classes: a description that declares a custom class for Designer would
      // otherwise get a plain widget in its place.
      if (availableWidgets().contains(className))
        w = QUiLoader::createWidget(className, parent, name);
      if (!w) {
        // An identifier that names no registered class: the window cannot be made. A blank
        // stand-in keeps the loader going so that it can be thrown away whole.
        if (missingClass.isEmpty()) missingClass = className;
        w = new QWidget(parent);
      }
    }
    w->setObjectName(name);
    made.push_back(w);
    return w;
  }
};

bool hasProperty(const QWidget* w, const char* name) { return w->property(name).isValid(); }

ControlKind kindOf(QWidget* w) {
  if (dynamic_cast<tb::CustomControlWidget*>(w)) return ControlKind::Custom;
  if (qobject_cast<QCheckBox*>(w)) return ControlKind::CheckBox;
  if (qobject_cast<QRadioButton*>(w)) return ControlKind::RadioButton;
  if (qobject_cast<QAbstractButton*>(w)) return ControlKind::PushButton;
  if (qobject_cast<QAbstractSlider*>(w)) return ControlKind::Slider;
  if (qobject_cast<QComboBox*>(w)) return ControlKind::PopUp;
  if (qobject_cast<QLabel*>(w)) return ControlKind::StaticText;
  if (qobject_cast<QLineEdit*>(w)) return ControlKind::EditText;
  return ControlKind::Plain;
}

bool isControl(QWidget* w, ControlKind kind) {
  return kind != ControlKind::Plain || hasProperty(w, "signature") || hasProperty(w, "command");
}

// Lays out the window as it will be shown, so that bounds are right before it is.
void settleGeometry(QWidget* top) {
  if (top->layout()) {
    if (top->size().isEmpty()) top->adjustSize();
    top->layout()->activate();
  }
  for (QWidget* w : top->findChildren<QWidget*>())
    if (w->layout()) w->layout()->activate();
  if (top->size().isEmpty()) top->resize(top->sizeHint());
}

}  // namespace

OSStatus CreateNibReferenceWithCFBundle(CFBundleRef inBundle, CFStringRef inNibName,
                                        IBNibRef* outNibRef) {
  if (outNibRef) *outNibRef = nullptr;
  if (!inBundle || !inNibName || !outNibRef) return paramErr;
  CFURLRef url = CFBundleCopyResourceURL(inBundle, inNibName, CFSTR("nib"), nullptr);
  if (!url) return fnfErr;
  UInt8 path[4096];
  Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  if (!ok) return fnfErr;
  QString folder = QFile::decodeName(reinterpret_cast<const char*>(path));
  if (!QFileInfo(folder).isDir()) return fnfErr;
  *outNibRef = new OpaqueIBNibRef{folder};
  return noErr;
}

void DisposeNibReference(IBNibRef inNibRef) { delete inNibRef; }

OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow) {
  if (outWindow) *outWindow = nullptr;
  if (!inNibRef || !inName || !outWindow) return paramErr;
  const QString name = tb::toQString(inName);
  if (name.isEmpty()) return paramErr;
  const QString file = QDir(inNibRef->path).filePath(name + QStringLiteral(".ui"));
  if (!QFileInfo(file).isFile()) return fnfErr;
  if (!tb::hasDisplay()) return appIsDaemon;
  QFile device(file);
  if (!device.open(QIODevice::ReadOnly)) return fnfErr;

  NibLoader loader;
  QWidget* loaded = loader.load(&device, nullptr);
  if (!loaded || loaded != loader.top) {
    delete loaded;
    return paramErr;
  }
  std::unique_ptr<tb::WindowWidget> widget(loader.top);
  if (!loader.missingClass.isEmpty()) return errUnknownControl;

  // Hiding a control leaves a gap, as on the Mac: nothing else moves. A control that the
  // description itself hides takes no room.
  for (QWidget* w : loader.made) {
    if (w->isHidden()) continue;
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  settleGeometry(widget.get());
  widget->setFixedSize(widget->size());
  widget->setWindowFlag(Qt::Dialog);
  if (widget->pos().isNull())
    if (QScreen* screen = QGuiApplication::primaryScreen())
      widget->move(screen->availableGeometry().center() - widget->rect().center());

  const QSize size = widget->size();
  GrafPtr port = tessivane::platform::quickdraw::createPort(
      Rect{0, 0, SInt16(size.height()), SInt16(size.width())}, false);
  if (!port) return memFullErr;

  auto* win = new OpaqueWindowPtr;
  win->name = name;
  win->port = port;
  win->signalGuard = new QObject;
  const QColor background = widget->palette().color(QPalette::Window);
  port->image.fill(background);
  port->backColor = RGBColor{UInt16(background.red() * 257), UInt16(background.green() * 257),
                             UInt16(background.blue() * 257)};
  // Drawing into the port shows in the window: the custom controls over the changed area
  // repaint themselves (an update of the window alone leaves opaque children as they were).
  port->onChanged = [win](const Rect& r) {
    if (!win->widget) return;
    const QRect changed(r.left, r.top, r.right - r.left, r.bottom - r.top);
    win->widget->update(changed);
    for (auto& c : win->controls) {
      if (c->kind != ControlKind::Custom || !c->widget) continue;
      const QRect at(c->widget->mapTo(win->widget.data(), QPoint(0, 0)), c->widget->size());
      const QRect part = at & changed;
      if (!part.isEmpty()) c->widget->update(part.translated(-at.topLeft()));
    }
  };

  for (QWidget* w : loader.made) {
    ControlKind kind = kindOf(w);
    if (!isControl(w, kind)) continue;
    auto c = std::make_unique<OpaqueControlRef>();
    c->window = win;
    c->widget = w;
    c->kind = kind;
    c->id.signature = tb::fourCharCode(w->property("signature").toString());
    c->id.id = w->property("controlID").toInt();
    c->command = tb::fourCharCode(w->property("command").toString());
    c->enabled = w->isEnabled();
    if (kind != ControlKind::Slider) {
      if (hasProperty(w, "minimum")) c->minimum = w->property("minimum").toInt();
      if (hasProperty(w, "maximum")) c->maximum = w->property("maximum").toInt();
      if (hasProperty(w, "value")) c->value = w->property("value").toInt();
      c->value = std::clamp(c->value, c->minimum, std::max(c->minimum, c->maximum));
    }
    c->target.parent = &win->target;
    if (auto* custom = dynamic_cast<tb::CustomControlWidget*>(w)) {
      custom->record = c.get();
      c->target.objectClass = custom->objectClass;
    }
    tb::registerControl(c.get());
    win->controls.push_back(std::move(c));
  }
  win->widget = widget.release();
  win->widget->record = win;
  for (auto& c : win->controls) tb::attachStandardControl(c.get());
  tb::registerWindow(win);
  *outWindow = win;
  return noErr;
}
