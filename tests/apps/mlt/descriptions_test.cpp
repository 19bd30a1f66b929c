// The service's properties are declared once, in their rows (PropertyTable.h): MLT's metadata,
// Kdenlive's and Shotcut's descriptions and the README's table must say what the rows say. A
// property that one of them names differently, types otherwise or gives another default is a
// setting an editor writes and the service never reads, or reads otherwise.
#include <framework/mlt.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "PropertyTable.h"

namespace {

using tessivane::mlt::kProperties;
using tessivane::mlt::Property;

QString readSource(const QString& relative) {
  QFile file(QStringLiteral(TESSIVANE_SOURCE_DIR "/") + relative);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
  return QString::fromUtf8(file.readAll());
}

const Property* rowNamed(const QString& identifier) {
  for (const Property& p : kProperties)
    if (identifier == QLatin1String(p.identifier)) return &p;
  return nullptr;
}

bool limited(double limit) { return !std::isnan(limit); }

// "25%/25%:50%x50%" or "25% 25% 50% 50%": the four numbers.
std::vector<double> rectNumbers(const QString& text) {
  std::vector<double> numbers;
  static const QRegularExpression number("-?[0-9.]+");
  for (auto it = number.globalMatch(text); it.hasNext();)
    numbers.push_back(it.next().captured().toDouble());
  return numbers;
}

TEST(ServiceDescriptions, MetadataSaysWhatTheRowsSay) {
  const std::string file = TESSIVANE_SOURCE_DIR "/apps/mlt/filter_tessivane.yml";
  mlt_properties yaml = mlt_properties_parse_yaml(file.c_str());
  ASSERT_NE(yaml, nullptr);
  auto* parameters =
      static_cast<mlt_properties>(mlt_properties_get_data(yaml, "parameters", nullptr));
  ASSERT_NE(parameters, nullptr);
  ASSERT_EQ(mlt_properties_count(parameters), int(std::size(kProperties)));
  for (int i = 0; i < mlt_properties_count(parameters); ++i) {
    const Property& row = kProperties[i];
    SCOPED_TRACE(row.identifier);
    auto* p = static_cast<mlt_properties>(mlt_properties_get_data_at(parameters, i, nullptr));
    ASSERT_NE(p, nullptr);
    const auto text = [p](const char* name) {
      const char* value = mlt_properties_get(p, name);
      return value ? QString::fromUtf8(value).simplified() : QString();
    };
    EXPECT_EQ(text("identifier"), row.identifier);
    EXPECT_EQ(text("title"), row.title);
    EXPECT_EQ(text("type"), row.type);
    EXPECT_EQ(text("description"), row.description);
    EXPECT_EQ(text("default"), row.byDefault);
    EXPECT_EQ(text("unit"), row.unit ? row.unit : "");
    EXPECT_EQ(text("animation") == "yes", row.animated);
    EXPECT_EQ(text("mutable"), "yes");
    for (const auto& [name, limit] : {std::pair{"minimum", row.minimum}, {"maximum", row.maximum}})
      if (limited(limit))
        EXPECT_EQ(text(name).toDouble(), limit) << name;
      else
        EXPECT_TRUE(text(name).isEmpty()) << name;
  }
  mlt_properties_close(yaml);
}

// The type a Kdenlive parameter must have for its row: shown, or fixed at its default.
QString kdenliveType(const Property& row, bool shown) {
  const QString type = row.type;
  if (!shown) return "fixed";
  if (type == "rect") return "animatedrect";
  if (type == "color") return "color";
  if (type == "boolean") return "bool";
  return row.animated ? "animated" : "double";
}

TEST(ServiceDescriptions, KdenliveSaysWhatTheRowsSay) {
  QXmlStreamReader xml(readSource("apps/editors/kdenlive/tessivane.xml"));
  std::vector<std::string> named;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement ||
        xml.name() != QLatin1String("parameter"))
      continue;
    const auto a = xml.attributes();
    const QString name = a.value("name").toString();
    named.push_back(name.toStdString());
    const Property* row = rowNamed(name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    SCOPED_TRACE(row->identifier);
    const QString type = a.value("type").toString();
    EXPECT_EQ(type, kdenliveType(*row, type != "fixed"));
    const QString shown = a.value("default").toString();
    if (QLatin1String(row->type) == QLatin1String("rect"))
      EXPECT_EQ(rectNumbers(shown), rectNumbers(row->byDefault));
    else
      EXPECT_EQ(shown, row->byDefault);
    // A slider's range lies within the property's.
    if (a.hasAttribute("min")) {
      if (limited(row->minimum)) {
        EXPECT_GE(a.value("min").toDouble(), row->minimum);
      }
      if (limited(row->maximum)) {
        EXPECT_LE(a.value("max").toDouble(), row->maximum);
      }
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  std::vector<std::string> rows;
  for (const Property& p : kProperties) rows.push_back(p.identifier);
  EXPECT_EQ(named, rows);
}

TEST(ServiceDescriptions, ShotcutSaysWhatTheRowsSay) {
  const QString ui = readSource("apps/editors/shotcut/tessivane_rotate/ui.qml");
  const QString js = readSource("apps/editors/shotcut/tessivane_rotate/Rotate.js");
  std::map<QString, QString> names;  // Rotate.js's names for properties
  static const QRegularExpression property("(\\w+Property) = '([^']+)'");
  for (auto it = property.globalMatch(js); it.hasNext();) {
    const auto m = it.next();
    names["Rotate." + m.captured(1)] = m.captured(2);
  }
  // What the filter is given when it is added: each property's default.
  const int added = ui.indexOf("if (filter.isNew)");
  ASSERT_GE(added, 0);
  const QString block = ui.mid(added, ui.indexOf("savePreset", added) - added);
  static const QRegularExpression set("filter\\.set\\(([^,]+), ([^)]+\\)?)\\);");
  int given = 0;
  for (auto it = set.globalMatch(block); it.hasNext();) {
    const auto m = it.next();
    QString name = m.captured(1), value = m.captured(2);
    name = names.count(name) ? names[name] : name.remove('\'');
    const Property* row = rowNamed(name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    SCOPED_TRACE(row->identifier);
    ++given;
    if (QLatin1String(row->type) == QLatin1String("rect")) {
      // The middle of the profile in its pixels: fractions of the frame as the default's.
      EXPECT_EQ(value, "defaultRect");
      static const QRegularExpression part("profile\\.(width|height) / (\\d+)");
      const int at = ui.indexOf("property rect defaultRect");
      ASSERT_GE(at, 0);
      const QString rect = ui.mid(at, ui.indexOf('\n', at) - at);
      std::vector<double> percents;
      for (auto p = part.globalMatch(rect); p.hasNext();)
        percents.push_back(100.0 / p.next().captured(2).toDouble());
      EXPECT_EQ(percents, rectNumbers(row->byDefault));
    } else {
      EXPECT_EQ(value.remove('\''), row->byDefault);
    }
  }
  EXPECT_EQ(given, int(std::size(kProperties)));

  // The angle's slider and keyframe curve lie within the property's range.
  const Property* angle = rowNamed(names["Rotate.angleProperty"]);
  ASSERT_NE(angle, nullptr);
  static const QRegularExpression range("(minimum|maximum)(?:Value)?: (-?\\d+)");
  const QString meta = readSource("apps/editors/shotcut/tessivane_rotate/meta.qml");
  for (const QString& text : {ui.mid(ui.indexOf("id: angleSlider")).left(200),
                              meta.mid(meta.indexOf("property: 'angle'")).left(200)}) {
    int limits = 0;
    for (auto it = range.globalMatch(text); it.hasNext(); ++limits) {
      const auto m = it.next();
      if (m.captured(1) == "minimum")
        EXPECT_GE(m.captured(2).toDouble(), angle->minimum);
      else
        EXPECT_LE(m.captured(2).toDouble(), angle->maximum);
    }
    EXPECT_EQ(limits, 2) << text.toStdString();
  }
}

// The README's table of properties: one line for each row, or for rows alike, in the rows'
// order, with the row's kind of value and its default.
TEST(ServiceDescriptions, TheReadmeSaysWhatTheRowsSay) {
  const QString readme = readSource("README.md");
  const int start = readme.indexOf("| property | value | meaning |");
  ASSERT_GE(start, 0);
  const QStringList lines = readme.mid(start).split('\n');
  std::vector<std::string> listed;
  for (int i = 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
    const QStringList cells = lines[i].split(" | ");
    ASSERT_EQ(cells.size(), 3) << lines[i].toStdString();
    static const QRegularExpression quoted("`([^`]+)`");
    for (auto it = quoted.globalMatch(cells[0]); it.hasNext();) {
      const QString name = it.next().captured(1);
      listed.push_back(name.toStdString());
      const Property* row = rowNamed(name);
      ASSERT_NE(row, nullptr) << name.toStdString();
      SCOPED_TRACE(row->identifier);
      const QString type = row->type, value = cells[1];
      if (type == "boolean") {
        EXPECT_TRUE(value.startsWith("0 or 1")) << value.toStdString();
      }
      if (type == "color") {
        EXPECT_TRUE(value.contains("#rrggbb")) << value.toStdString();
      }
      if (row->unit) {
        EXPECT_TRUE(value.contains(row->unit)) << value.toStdString();
      }
      EXPECT_EQ(value.contains("animated"), row->animated) << value.toStdString();
      const QString byDefault = row->byDefault;
      const QString meaning = cells[2];
      EXPECT_TRUE(meaning.contains("default " + byDefault) ||
                  meaning.contains("default `" + byDefault + "`") ||
                  meaning.contains(byDefault + ", the default"))
          << meaning.toStdString();
    }
  }
  std::vector<std::string> rows;
  for (const Property& p : kProperties) rows.push_back(p.identifier);
  EXPECT_EQ(listed, rows);
}

// A row keeps its value where its type says; only the rectangle (four numbers) and the choice of
// the base configuration are read otherwise.
TEST(ServiceDescriptions, RowsKeepEachValueWhereTheirTypeSays) {
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.identifier);
    const std::string type = p.type;
    EXPECT_EQ(p.number != nullptr, type == "float" || type == "integer");
    EXPECT_EQ(p.flag != nullptr, type == "boolean" && &p != &tessivane::mlt::kSaved);
    EXPECT_EQ(p.colour != nullptr, type == "color");
    EXPECT_EQ(&p == &tessivane::mlt::kRect, type == "rect");
    EXPECT_EQ(tessivane::mlt::propertyIndex(p.identifier), &p - kProperties);
  }
}

// A frame's settings start from the rows' defaults: what a property that is not set gives is
// what the metadata and the editors say it is.
TEST(ServiceDescriptions, FramesStartFromTheRowsDefaults) {
  const tessivane::mlt::FrameSettings s;
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.identifier);
    const QString byDefault = p.byDefault;
    if (p.number) {
      EXPECT_EQ(s.*p.number, byDefault.toDouble());
    }
    if (p.flag) {
      EXPECT_EQ(s.*p.flag, byDefault != "0");
    }
    if (p.colour) {
      const tessivane::mlt::Colour c = s.*p.colour;
      EXPECT_EQ(QString::asprintf("#%02x%02x%02x", c.red, c.green, c.blue), byDefault);
    }
    if (&p == &tessivane::mlt::kRect) {
      EXPECT_EQ(rectNumbers(byDefault),
                (std::vector<double>{s.x * 100, s.y * 100, s.width * 100, s.height * 100}));
    }
  }
}

}  // namespace
