// The built plug-in bundle, opened once in a test process so that the plug-in's units linked
// into the test find their windows and resources by the bundle's identifier; and small helpers
// to reach a window's standard controls the way a user does.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "foundation/CoreFoundation.h"
#include "support/ToolboxHarness.h"
#include "toolbox/Carbon.h"

namespace tbtest {

inline std::string pluginBundlePath() {
  const char* build = std::getenv("TESSIVANE_BUILD_DIR");
  return std::string(build ? build : ".") + "/veltrion.bundle";
}

inline CFBundleRef pluginBundle() {
  static CFBundleRef bundle = openBundle(pluginBundlePath());
  return bundle;
}

// The shown top-level window made from WINDOW.ui, or nullptr.
inline QWidget* shownWindow(const char* window) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(window) && w->isVisible()) return w;
  return nullptr;
}

// The button of a shown window that sends `command` (four characters).
inline QAbstractButton* commandButton(const char* window, const char* command) {
  QWidget* top = shownWindow(window);
  if (!top) return nullptr;
  for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
    if (b->property("command").toString().leftJustified(4, ' ') == QLatin1String(command)) return b;
  return nullptr;
}

}  // namespace tbtest
