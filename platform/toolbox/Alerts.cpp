// Standard alerts, the colour picker, process exit and number texts.
#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "toolbox/ColorPicker.h"
#include "toolbox/Dialogs.h"
#include "toolbox/Processes.h"
#include "toolbox/TextUtils.h"
#include "toolbox/ToolboxPrivate.h"

namespace tb = tessivane::platform::toolbox;

// What a DialogRef points to here: just the alert's description. No window exists until
// RunStandardAlert.
struct OpaqueDialogPtr {
  tb::AlertRecord alert;
};

namespace {

// A copy of the alert last run, kept after its dialog is deleted. lastAlert returns a pointer into
// it, which the next alert overwrites and clearLastAlert ends.
std::optional<tb::AlertRecord> gLastAlert;

// The pointer value -1 asks for the standard wording. It is no real string, so it must be tested
// before the conversion.
QString buttonText(CFStringRef text, const char* standard) {
  if (text == reinterpret_cast<CFStringRef>(-1L)) return QString::fromLatin1(standard);
  return tb::toQString(text);
}

QMessageBox::Icon iconFor(AlertType type) {
  switch (type) {
    case kAlertStopAlert: return QMessageBox::Critical;
    case kAlertCautionAlert: return QMessageBox::Warning;
    case kAlertNoteAlert: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::ButtonRole roleFor(SInt16 number) {
  switch (number) {
    case kAlertStdAlertOKButton: return QMessageBox::AcceptRole;
    case kAlertStdAlertCancelButton: return QMessageBox::RejectRole;
    case kAlertStdAlertOtherButton: return QMessageBox::DestructiveRole;
    default: return QMessageBox::HelpRole;
  }
}

// Lets CreateStandardAlert ignore a default or cancel number for which no button was made.
bool hasButton(const tb::AlertRecord& a, SInt16 number) {
  for (const auto& b : a.buttons)
    if (b.first == number) return true;
  return false;
}

}  // namespace

namespace tessivane::platform::toolbox {

const AlertRecord* lastAlert() { return gLastAlert ? &*gLastAlert : nullptr; }
void clearLastAlert() { gLastAlert.reset(); }

}  // namespace tessivane::platform::toolbox

OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version) {
  if (!param || version != kStdCFStringAlertVersionOne) return paramErr;
  *param = AlertStdCFStringAlertParamRec{};
  param->version = version;
  param->movable = false;
  param->helpButton = false;
  param->defaultText = kAlertDefaultOKText;
  param->defaultButton = kAlertStdAlertOKButton;
  param->position = kWindowDefaultPosition;
  return noErr;
}

// The caller receives a new object that RunStandardAlert deletes. Null param gives a single OK
// button.
OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert) {
  if (!outAlert) return paramErr;
  *outAlert = nullptr;
  auto* d = new OpaqueDialogPtr;
  tb::AlertRecord& a = d->alert;
  a.type = alertType;
  a.headline = tb::toQString(error);
  a.text = tb::toQString(explanation);
  a.defaultButton = kAlertStdAlertOKButton;
  // Zero means that no button acts as cancel.
  a.cancelButton = 0;
  if (!param) {
    a.buttons.push_back({kAlertStdAlertOKButton, QStringLiteral("OK")});
  } else {
    // The OK button is present in each alert: a missing or empty text falls back to "OK", whereas
    // the cancel and other buttons appear only when their texts are given.
    QString ok = param->defaultText ? buttonText(param->defaultText, "OK") : QString();
    a.buttons.push_back({kAlertStdAlertOKButton, ok.isEmpty() ? QStringLiteral("OK") : ok});
    if (param->cancelText)
      a.buttons.push_back({kAlertStdAlertCancelButton, buttonText(param->cancelText, "Cancel")});
    if (param->otherText)
      a.buttons.push_back({kAlertStdAlertOtherButton, buttonText(param->otherText, "Don't Save")});
    if (param->helpButton) a.buttons.push_back({kAlertStdAlertHelpButton, QStringLiteral("Help")});
    // Asking for cancel as the default without giving a cancel text leaves OK as the default.
    if (hasButton(a, param->defaultButton)) a.defaultButton = param->defaultButton;
    if (hasButton(a, param->cancelButton)) a.cancelButton = param->cancelButton;
  }
  *outAlert = d;
  return noErr;
}

// Uses up the dialog: inAlert is deleted here and must not be run or read again. The filter
// argument is ignored.
OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP, DialogItemIndex* outItemHit) {
  if (!inAlert) return paramErr;
  // Copied before the delete, because the rest of the function still reads the record.
  const tb::AlertRecord a = inAlert->alert;
  delete inAlert;
  gLastAlert = a;
  DialogItemIndex hit = a.defaultButton;
  // With no display there is nobody to answer, so the text goes to stderr and the default button
  // counts as pressed.
  if (!tb::hasDisplay()) {
    std::fprintf(stderr, "%s\n%s\n", a.headline.toLocal8Bit().constData(),
                 a.text.toLocal8Bit().constData());
    std::fflush(stderr);
  } else {
    tb::BusyScope busy;
    QMessageBox box;
    box.setIcon(iconFor(a.type));
    box.setText(a.headline);
    box.setInformativeText(a.text);
    box.setTextFormat(Qt::PlainText);
    for (const auto& [number, text] : a.buttons) {
      QPushButton* b = box.addButton(text, roleFor(number));
      // The button carries its alert number, so the click can be turned back into an item number
      // without comparing texts or roles.
      b->setProperty("alertButton", int(number));
      if (number == a.defaultButton) box.setDefaultButton(b);
      if (number == a.cancelButton) box.setEscapeButton(b);
    }
    box.exec();
    // When no button is reported as clicked, the cancel button is the answer if there is one;
    // otherwise hit stays at the default.
    if (QAbstractButton* clicked = box.clickedButton())
      hit = DialogItemIndex(clicked->property("alertButton").toInt());
    else if (a.cancelButton)
      hit = a.cancelButton;
  }
  if (outItemHit) *outItemHit = hit;
  return noErr;
}

// Returns noErr when the user cancels or there is no display, so callers must look at
// newColorChosen to learn whether a colour was picked.
OSErr NPickColor(NColorPickerInfo* theColorInfo) {
  if (!theColorInfo) return paramErr;
  theColorInfo->newColorChosen = false;
  if (!tb::hasDisplay()) return noErr;
  tb::BusyScope busy;
  const CMRGBColor& in = theColorInfo->theColor.color.rgb;
  const QColor initial = QColor::fromRgba64(in.red, in.green, in.blue);
  QColorDialog dialog(initial);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  dialog.setWindowTitle(tb::macRomanToQString(
      reinterpret_cast<const char*>(theColorInfo->prompt + 1), theColorInfo->prompt[0]));
  if (dialog.exec() == QDialog::Accepted) {
    // The dialog works in 8 bits a channel: a colour accepted as it came keeps its own 16 bits
    // rather than coming back rounded (0xFF00 would return as 0xFEFE).
    const QColor chosen = dialog.selectedColor();
    // rgb() compares 8 bits a channel. A different choice is widened to 16 bits, so 0x80 is stored
    // as 0x8080. newColorChosen is set in both cases.
    if (chosen.rgb() != initial.rgb()) {
      const QRgba64 c = chosen.rgba64();
      theColorInfo->theColor.color.rgb = CMRGBColor{c.red(), c.green(), c.blue()};
    }
    theColorInfo->newColorChosen = true;
  }
  return noErr;
}

// Ends the process with a failure status. std::exit does not unwind the stack, so destructors of
// the callers' local objects do not run.
void ExitToShell() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

// The longest result, -2147483648, has 11 characters and fits digits with its terminator. The
// output is a Pascal string without that terminator: -42 gives 3, -, 4, 2.
void NumToString(SInt32 theNum, Str255 theString) {
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%ld", long(theNum));
  if (n < 0) n = 0;
  theString[0] = static_cast<unsigned char>(n);
  std::memcpy(theString + 1, digits, std::size_t(n));
}
