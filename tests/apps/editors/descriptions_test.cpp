// The frei0r filter's parameters are declared once, in their rows (ParameterTable.h): the
// editors' descriptions of the filter and the README's table must say what the rows say. A
// scale an editor gets wrong turns by another angle than the one it shows; a default that is
// not the row's gives projects a setting the filter does not have when it is not set.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <string>
#include <vector>

#include "ParameterTable.h"

namespace {

namespace f0r = tessivane::frei0r;

QString readSource(const QString& relative) {
  QFile file(QStringLiteral(TESSIVANE_SOURCE_DIR "/") + relative);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
  return QString::fromUtf8(file.readAll());
}

const f0r::Param* rowNamed(const QString& name) {
  const int index = f0r::paramIndex(name.toStdString());
  return index < 0 ? nullptr : &f0r::kParams[index];
}

// A setting in its unit, from frei0r's value, and back.
double settingOf(const f0r::Param& p, double value) { return (value - p.offset) * p.scale; }
double valueOf(const f0r::Param& p, double setting) { return setting / p.scale + p.offset; }

TEST(FilterDescriptions, KdenliveSaysWhatTheRowsSay) {
  QXmlStreamReader xml(readSource("apps/editors/kdenlive/frei0r_tessivane.xml"));
  int described = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement ||
        xml.name() != QLatin1String("parameter"))
      continue;
    const auto a = xml.attributes();
    const QString name = a.value("name").toString();
    const f0r::Param* row = rowNamed(name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    SCOPED_TRACE(row->name);
    ++described;
    const QString type = a.value("type").toString();
    const double byDefault = a.value("default").toDouble();
    if (type == "fixed") {
      // Fixed at the row's own default where it has one.
      if (row->byDefault) {
        EXPECT_EQ(settingOf(*row, byDefault), *row->byDefault);
      }
      continue;
    }
    switch (row->type) {
      case F0R_PARAM_DOUBLE: EXPECT_EQ(type, "animated"); break;
      case F0R_PARAM_BOOL: EXPECT_EQ(type, "bool"); break;
      default: EXPECT_EQ(type, "color");
    }
    if (row->type != F0R_PARAM_DOUBLE) continue;
    // Kdenlive shows the value times its factor and cannot shift it: the factor is the row's
    // scale (times 100 in percent), and the row has no offset.
    ASSERT_TRUE(a.hasAttribute("factor"));
    const double percent = a.value("suffix") == QLatin1String("%") ? 100.0 : 1.0;
    EXPECT_EQ(a.value("factor").toDouble(), row->scale * percent);
    EXPECT_EQ(row->offset, 0.0);
    // The slider's range, and the default, lie within the setting's.
    EXPECT_GE(a.value("min").toDouble() / percent, row->minimum);
    EXPECT_LE(a.value("max").toDouble() / percent, row->maximum);
    EXPECT_GE(settingOf(*row, byDefault) * percent, a.value("min").toDouble());
    EXPECT_LE(settingOf(*row, byDefault) * percent, a.value("max").toDouble());
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(described, f0r::kParamCount);
}

TEST(FilterDescriptions, ShotcutSaysWhatTheRowsSay) {
  const QString js = readSource("apps/editors/shotcut/tessivane/Turn.js");
  static const QRegularExpression angleName("angleProperty = '([^']+)'");
  const f0r::Param* angle = rowNamed(angleName.match(js).captured(1));
  ASSERT_NE(angle, nullptr);
  // Its two directions: value * scale - offset * scale, (degrees + offset * scale) / scale.
  const auto fromValue = QRegularExpression("return value \\* (\\d+) - (\\d+);").match(js);
  const auto toValue = QRegularExpression("return \\(degrees \\+ (\\d+)\\) / (\\d+);").match(js);
  ASSERT_TRUE(fromValue.hasMatch() && toValue.hasMatch());
  EXPECT_EQ(fromValue.captured(1).toDouble(), angle->scale);
  EXPECT_EQ(fromValue.captured(2).toDouble(), angle->offset * angle->scale);
  EXPECT_EQ(toValue.captured(2).toDouble(), angle->scale);
  EXPECT_EQ(toValue.captured(1).toDouble(), angle->offset * angle->scale);

  // What the filter is given when it is added: the rows' own defaults where they have one, a
  // boolean as 0 or 1.
  const QString ui = readSource("apps/editors/shotcut/tessivane/ui.qml");
  const int added = ui.indexOf("if (filter.isNew)");
  ASSERT_GE(added, 0);
  const QString block = ui.mid(added, ui.indexOf("savePreset", added) - added);
  static const QRegularExpression set("filter\\.set\\('([^']+)', (-?[0-9.]+)\\);");
  int given = 0;
  for (auto it = set.globalMatch(block); it.hasNext(); ++given) {
    const auto m = it.next();
    const f0r::Param* row = rowNamed(m.captured(1));
    ASSERT_NE(row, nullptr) << m.captured(1).toStdString();
    SCOPED_TRACE(row->name);
    const double value = m.captured(2).toDouble();
    if (row->byDefault) {
      EXPECT_EQ(value, valueOf(*row, *row->byDefault));
    }
    if (row->type == F0R_PARAM_BOOL) {
      EXPECT_TRUE(value == 0.0 || value == 1.0);
    }
  }
  EXPECT_GE(given, 8);
}

// The value column as the row's scale gives it.
QString scaleOf(const f0r::Param& p) {
  if (p.type == F0R_PARAM_BOOL) return "boolean";
  if (p.type == F0R_PARAM_COLOR) return "0–1 per channel";
  if (p.scale == 1.0 && p.offset == 0.0) return p.unit;
  const QString scale = QString::number(p.scale);
  if (p.offset == 0.0) return QString("%1 / %2").arg(p.unit, scale);
  return QString("(%1 + %2) / %3").arg(p.unit, QString::number(p.offset * p.scale), scale);
}

// The README's table of parameters: one line for each row, or for rows alike, in the rows'
// order, with the row's index, name (and GStreamer's name for it), scale and default.
TEST(FilterDescriptions, TheReadmeSaysWhatTheRowsSay) {
  const QString readme = readSource("README.md");
  const int start = readme.indexOf("| # | parameter (GStreamer property) | value | meaning |");
  ASSERT_GE(start, 0);
  const QStringList lines = readme.mid(start).split('\n');
  int next = 0;
  QString previousScale;
  for (int i = 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    const QStringList cells = lines[i].mid(2, lines[i].size() - 4).split(" | ");
    ASSERT_EQ(cells.size(), 4);
    // "3", or "3–6" for rows alike.
    const QStringList range = cells[0].split("–");
    const int first = range[0].toInt(), last = range.last().toInt();
    EXPECT_EQ(first, next);
    // "start angle (`start-angle`)", or "left, top, right, bottom".
    static const QRegularExpression gstreamer(" \\(`([^`]+)`\\)$");
    const QString gstName = gstreamer.match(cells[1]).captured(1);
    const QStringList names = QString(cells[1]).remove(gstreamer).split(", ");
    ASSERT_EQ(names.size(), last - first + 1);
    for (int index = first; index <= last; ++index) {
      ASSERT_LT(index, f0r::kParamCount);
      const f0r::Param& row = f0r::kParams[index];
      EXPECT_EQ(names[index - first], row.name);
      // GStreamer's properties have dashes for spaces, and a colour one for each channel.
      if (!gstName.isEmpty()) {
        QString dashed = QString(row.name).replace(' ', '-');
        if (row.type == F0R_PARAM_COLOR) dashed += "-r/g/b";
        EXPECT_EQ(gstName, dashed);
      }
      const QString scale = scaleOf(row);
      EXPECT_TRUE(cells[2] == scale || (cells[2] == "same scale" && scale == previousScale))
          << "the row's scale is " << scale.toStdString();
      previousScale = scale;
      if (row.byDefault) {
        EXPECT_TRUE(cells[3].contains(QString::number(*row.byDefault) + ", the default"));
      }
    }
    next = last + 1;
  }
  EXPECT_EQ(next, f0r::kParamCount);
}

}  // namespace
