/*
 * Turns a finished forecast into its output texts (an hourly CSV table, a JSON document, an SVG
 * picture and, when machines were traced, a CSV of their starts) and writes them to a folder.
 * Small formatting helpers feed all of them; the picture is three Panels that append to one shared
 * string, so the order of the calls is the order of painting, later shapes over earlier ones. A
 * caller that wants rollout ceilings in the picture gets them from RolloutMarks first, then adds
 * the steps of a schedule with AddRolloutStep. WriteForecast builds the texts in memory before it
 * opens a file.
 */
#include "tools/publish/forecast/forecast_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "server/rollout.h"
#include "tools/publish/text/json_text.h"
#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

// Indexed by VariantIndex. These are also CSV column names, JSON keys and the picture's
// data-series values, so changing one changes what readers of those formats must look for.
const char* const kVariantNames[kVariants] = {"ActiveX", "Plugin", "Pepper"};
const char* const kVariantColours[kVariants] = {"#1f77b4", "#ff7f0e", "#2ca02c"};
// The document kinds shown, in DocumentKind order (other documents are not asked for).
constexpr size_t kShownKinds = 3;
// Column names for the CSV; the JSON and the picture take theirs from DocumentKindName instead.
const char* const kKindColumns[kShownKinds] = {"currentmajor_xml", "version_xml", "patch_xml"};
const char* const kKindColours[kShownKinds] = {"#1f77b4", "#ff7f0e", "#2ca02c"};
constexpr const char* kPackageColour = "#d62728";
constexpr const char* kWeekendColour = "#ececf2";
constexpr const char* kOtherColour = "#9467bd";

// The decimal point comes from the C locale's LC_NUMERIC, and both the CSV's commas and the SVG's
// coordinates rely on it being a point.
std::string Fixed(double value, int digits) {
  char text[64];
  // A value that rounds to zero can print with a sign: -0.04 with one digit gives "-0.0". Text
  // made of nothing but "-", "0" and "." is therefore printed again from 0.0, which gives "0.0".
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  // No "-0.0" for what rounds to zero.
  if (std::string(text).find_first_not_of("-0.") == std::string::npos)
    std::snprintf(text, sizeof text, "%.*f", digits, 0.0);
  return text;
}

// 12,345,678 for a count.
std::string Grouped(double value) {
  // std::round takes halves away from zero, so 2.5 counts as 3; printing with "%.0f" alone would
  // round it to the even 2.
  std::string digits = Fixed(std::round(value), 0);
  // The sign is taken off before the commas go in, else it would count as a digit and -123 would
  // become "-,123".
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  // Works from the right so that the positions still to come stay valid: "1234567" gets a comma at
  // 4, then at 1, for "1,234,567". Stopping at 0 keeps a leading comma off "123456".
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return (negative ? "-" : "") + digits;
}

std::string Bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  // Divides by 1024 until the value is below it or the units run out, so very large values stay in
  // PiB. 1536 becomes "1.5 KiB"; plain bytes get no decimals.
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof *units) bytes /= 1024, ++unit;
  return Fixed(bytes, unit == 0 ? 0 : 1) + " " + units[unit];
}

std::string CsvField(const std::string& text) {
  // Text is quoted when it holds a comma, a quote or a line break, and quotes inside are doubled:
  // a "b" becomes "a ""b""". Other text passes unchanged.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? "\"\"" : std::string(1, c);
  return quoted + "\"";
}

std::string Dotted(const PlayerVersion& version) { return AsciiText(version.Dotted()); }

// Writes the value and its error, both rounded to the same digits; the interval's low and high
// ends are not part of the JSON.
Json JsonEstimate(const Estimate& estimate, int digits) {
  return {{"value", Rounded(estimate.value, digits)}, {"error", Rounded(estimate.error, digits)}};
}

// 3,600 seconds of 10,000,000 units of 100 ns each.
constexpr uint64_t kHourTicks = 36'000'000'000ull;  // file time units
constexpr uint64_t kDayTicks = 24 * kHourTicks;

// "2027-03-02 09:00 UTC" for a file time.
std::string UtcText(uint64_t fileTime) {
  const std::string iso = IsoTime(fileTime);
  // Cuts by position in "2027-03-02T09:00:00Z": ten characters of date, then five from index 11
  // for hours and minutes. The seconds are dropped, and a change to IsoTime's layout would break
  // the cut.
  return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

// 1601-01-01 was a Monday: days 5 and 6 of each week are Saturday and Sunday.
bool IsWeekend(uint64_t fileTime) { return fileTime / kDayTicks % 7 >= 5; }
// Counts days from the same Monday as IsWeekend, so the two must keep the same modulus. 2027-03-02
// is day 155,653, and 155,653 % 7 = 1 gives "Tue".
const char* WeekdayName(uint64_t fileTime) {
  static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return names[fileTime / kDayTicks % 7];
}

// A rate per second with the digits that matter: 12,345, 123.4, 1.23, 0.012.
std::string PerSecondText(double perSecond) {
  // By these bounds 123.4 prints as "123", 12.34 as "12.3", 1.234 as "1.23" and 0.0123 as "0.012".
  // Exact zero is sent to the two-digit branch, so an axis starts at "0.00".
  if (perSecond >= 1000) return Grouped(perSecond);
  if (perSecond >= 100) return Fixed(perSecond, 0);
  if (perSecond >= 10) return Fixed(perSecond, 1);
  if (perSecond >= 0.1 || perSecond == 0) return Fixed(perSecond, 2);
  return Fixed(perSecond, 3);
}

// Megabits per second for bytes per hour, as a link is sized.
std::string MegabitsText(double bytesPerHour) { return PerSecondText(bytesPerHour * 8 / 3600 / 1e6) + " Mbit/s"; }

// The ends of an estimate's 95% interval, as the picture draws them.
double Low(const Estimate& estimate) { return estimate.low; }
// Not clamped, like Low: the uptake band cuts it to 1 because a share cannot pass the whole, while
// counts and bytes use it as it is.
double High(const Estimate& estimate) { return estimate.high; }

std::string PercentText(double share, int decimals) { return Fixed(share * 100, decimals) + "%"; }

// "99.98% (99.91% to 100.00%)", as the command prints a share: as many decimals (1 to 4)
// as it takes for the interval's ends to read apart from the value.
std::string ShareText(const Estimate& share) {
  // For 0.9998 (0.9991 to 1), one decimal would print 100.0%, 99.9% and 100.0%, where the high end
  // reads like the value; two decimals give 99.98%, 99.91% and 100.00%, so the loop stops at 2. An
  // end equal to the value counts as apart, since no number of decimals could separate them. With
  // no break the loop leaves 4.
  int decimals = 1;
  for (; decimals < 4; ++decimals) {
    const bool lowApart =
        share.low == share.value || PercentText(share.low, decimals) != PercentText(share.value, decimals);
    const bool highApart =
        share.high == share.value || PercentText(share.high, decimals) != PercentText(share.value, decimals);
    if (lowApart && highApart) break;
  }
  return PercentText(share.value, decimals) + " (" + PercentText(share.low, decimals) + " to " +
         PercentText(share.high, decimals) + ")";
}

// "174,335 (161,156 to 187,514)" for a count, "2.1 GiB (1.9 GiB to 2.3 GiB)" for bytes.
std::string CountText(const Estimate& count) {
  // An interval that reaches below zero is printed from 0, since a count cannot be negative;
  // BytesText does the same.
  return Grouped(count.value) + " (" + Grouped(std::max(0.0, count.low)) + " to " + Grouped(count.high) + ")";
}
std::string BytesText(const Estimate& bytes) {
  return Bytes(bytes.value) + " (" + Bytes(std::max(0.0, bytes.low)) + " to " + Bytes(bytes.high) + ")";
}

// A step of 1, 2 or 5 times a power of ten that splits top into about five parts.
double NiceStep(double top) {
  // Zero has no logarithm. Returning 1 also gives Panel a positive scale when there is nothing to
  // show.
  if (top <= 0) return 1;
  // For a top of 187,514 the rough step is 37,503 and the power 10,000; 1 and 2 times that are too
  // small, so the step is 50,000. For a top of 1 it is 0.2.
  const double rough = top / 5;
  const double power = std::pow(10, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (rough <= factor * power) return factor * power;
  }
  // In exact arithmetic rough is below ten times the power, so the loop has returned by now; this
  // covers rounding in log10 and pow.
  return 10 * power;
}

// How a series is drawn. Series that can be equal over many hours (currentmajor.xml
// and version.xml, patch.xml and packages, two variants taken up alike) differ in
// width and dashes, the wider drawn first, so that each shows where they coincide.
struct Stroke {
  // Borrowed, like dash: the strings must outlive the Stroke. Here they are literals and
  // constants.
  const char* colour;
  double width;
  const char* dash;  // nullptr: solid
};

struct LegendEntry {
  std::string name;
  Stroke stroke;
  bool box = false;  // a shaded area rather than a line
};

// Colour and dashes go into the attributes unescaped, so they must be plain constants and not text
// from a fleet file. The width keeps one decimal.
std::string StrokeAttributes(const Stroke& stroke) {
  return "stroke=\"" + std::string(stroke.colour) + "\" stroke-width=\"" + Fixed(stroke.width, 1) + "\"" +
         (stroke.dash ? std::string(" stroke-dasharray=\"") + stroke.dash + "\"" : "");
}

// One panel of the picture: a plot area with its axes (its hours along x, in UTC),
// the weekends shaded.
class Panel {
 public:
  // The label functions are called while the panel is being constructed, once per grid line. The
  // left label is required, since calling an empty std::function throws; the right one is tested
  // first, separately from the right title.
  struct Axis {
    std::string title;                         // along the left axis
    std::function<std::string(double)> label;  // of a value on the left axis
    std::string rightTitle;                    // empty: no right axis
    std::function<std::string(double)> rightLabel;
    // Written to the picture as data-unit and not applied to values: the caller divides its data
    // by the unit before handing it to the panel.
    double unit = 1;  // what one on the left axis stands for (bytes per unit)
  };

  // Keeps references to svg and result, so both must outlive the panel. The constructor already
  // draws the frame; svg must by then hold what belongs beneath it.
  Panel(std::string& svg, const ForecastResult& result, std::string id, double top, double height, double yMax,
        std::string title, Axis axis)
      : svg_(svg),
        result_(result),
        id_(std::move(id)),
        top_(top),
        height_(height),
        title_(std::move(title)),
        axis_(std::move(axis)) {
    // The axis ends on a whole number of steps: a top of 187,514 with step 50,000 gives 200,000.
    // The 1e-9 keeps a quotient that came out a hair above a whole number from adding an empty
    // step. A yMax of 0 gives step 1 and top 1, so Y never divides by zero.
    step_ = NiceStep(yMax);
    yMax_ = std::max(step_, std::ceil(yMax / step_ - 1e-9) * step_);
    // Needs step_ and yMax_, and must come before anything else is drawn because the plot's white
    // background would cover it.
    Frame();
  }

  // x of a time given in hours from the first hour's start.
  double X(double hour) const {
    // At least 1, so that a result without hours does not divide by zero. With 336 hours, hour 168
    // lies at 100 + 0.5 * 790 = 495; hours outside the range are drawn at the nearer edge.
    const double hours = static_cast<double>(std::max<size_t>(1, result_.hours.size()));
    return kLeft + std::clamp(hour, 0.0, hours) / hours * kWidth;
  }
  // Both times become doubles before the subtraction: a time before the first hour then gives a
  // negative hour, which X puts at the left edge, where unsigned arithmetic would wrap to a huge
  // one. The precision lost at this size is a few microseconds at most.
  double XAt(uint64_t fileTime) const {
    if (result_.hours.empty()) return kLeft;
    const double first = static_cast<double>(result_.hours.front().start);
    return X((static_cast<double>(fileTime) - first) / static_cast<double>(kHourTicks));
  }
  // SVG's y grows downwards, so 0 lies at the bottom of the plot and yMax_ at its top. Values
  // beyond the scale are drawn on the edge and not outside the plot.
  double Y(double value) const { return top_ + height_ - std::clamp(value / yMax_, 0.0, 1.0) * height_; }
  double Top() const { return top_; }
  double Bottom() const { return top_ + height_; }

  // A line through (hour + at, value(hour)) for every hour that has a value.
  template <typename Value>
  void Line(const std::string& name, const Stroke& stroke, double at, Value value) {
    // The callback returns false for an hour without a value; that hour adds no point and the line
    // runs straight between its neighbours. Callers pass 1 as the offset for what holds at an
    // hour's end (shares) and 0.5 for totals over the hour.
    std::string points;
    for (size_t hour = 0; hour < result_.hours.size(); ++hour) {
      double v;
      if (!value(hour, v)) continue;
      points += Fixed(X(hour + at), 1) + "," + Fixed(Y(v), 1) + " ";
    }
    // A series without values draws nothing; this also guards the pop_back, which must not be
    // called on an empty string.
    if (points.empty()) return;
    points.pop_back();
    svg_ += "<polyline class=\"series\" data-series=\"" + XmlText(name) + "\" fill=\"none\" " +
            StrokeAttributes(stroke) + " stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
  }

  // A shaded band between low(hour) and high(hour): an interval.
  template <typename Low, typename High>
  void Band(const std::string& name, const char* colour, double at, Low low, High high) {
    // The polygon runs along the upper edge from left to right and back along the lower one, so
    // lower is built by putting each new point in front. For two hours the order is high 1, high
    // 2, low 2, low 1; appending both ways would make the outline cross itself.
    std::string upper, lower;
    for (size_t hour = 0; hour < result_.hours.size(); ++hour) {
      double l, h;
      if (!low(hour, l) || !high(hour, h)) continue;
      upper += Fixed(X(hour + at), 1) + "," + Fixed(Y(h), 1) + " ";
      lower = Fixed(X(hour + at), 1) + "," + Fixed(Y(l), 1) + " " + lower;
    }
    if (upper.empty()) return;
    // Removes the space at the very end. The one that ends upper stays, as it separates the two
    // halves.
    lower.pop_back();
    svg_ += "<polygon class=\"band\" data-series=\"" + XmlText(name) + "\" fill=\"" + colour +
            "\" fill-opacity=\"0.2\" stroke=\"none\" points=\"" + upper + lower + "\"/>\n";
  }

  // A horizontal reference line at value, labelled at the right end of the plot.
  void Level(double value, const Stroke& stroke, double from, double to, const std::string& text,
             const std::string& cls = "level") {
    // The value is in axis units, but from and to are x positions in the picture, as X and XAt
    // return them. This lets a caller draw a level over part of the plot.
    const std::string y = Fixed(Y(value), 1);
    svg_ += "<line class=\"" + cls + "\" x1=\"" + Fixed(from, 1) + "\" y1=\"" + y + "\" x2=\"" + Fixed(to, 1) +
            "\" y2=\"" + y + "\" " + StrokeAttributes(stroke) + "/>\n";
    if (!text.empty()) {
      svg_ += "<text x=\"" + Fixed(to - 4, 1) + "\" y=\"" + Fixed(Y(value) - 4, 1) + "\" text-anchor=\"end\" fill=\"" +
              stroke.colour + "\">" + XmlText(text) + "</text>\n";
    }
  }

  // A vertical line at x over the whole plot, with an optional label at its top.
  void Moment(double x, const Stroke& stroke, const std::string& text, const std::string& cls, size_t row = 0) {
    // A label's row moves it down 13 units, so that moments close together can be labelled on
    // different rows.
    svg_ += "<line class=\"" + cls + "\" x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(top_, 1) + "\" x2=\"" + Fixed(x, 1) +
            "\" y2=\"" + Fixed(top_ + height_, 1) + "\" " + StrokeAttributes(stroke) + "/>\n";
    if (text.empty()) return;
    svg_ += "<text x=\"" + Fixed(x + 3, 1) + "\" y=\"" + Fixed(top_ + 12 + 13 * static_cast<double>(row), 1) +
            "\" fill=\"" + stroke.colour + "\" font-size=\"11\">" + XmlText(text) + "</text>\n";
  }

  // A point marked on a line (x, value), a dotted drop to the time axis, and its label
  // beside it.
  void Mark(const std::string& cls, double x, double value, const char* colour, const std::string& text, size_t row) {
    // The drop runs from the point down to the axis, not through the whole plot as a Moment does.
    const double y = Y(value);
    svg_ += "<line x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(y, 1) + "\" x2=\"" + Fixed(x, 1) + "\" y2=\"" +
            Fixed(top_ + height_, 1) + "\" stroke=\"" + colour + "\" stroke-width=\"1\" stroke-dasharray=\"1 2\"/>\n";
    svg_ += "<circle class=\"" + cls + "\" cx=\"" + Fixed(x, 1) + "\" cy=\"" + Fixed(y, 1) + "\" r=\"3.5\" fill=\"" +
            colour + "\" stroke=\"#fff\" stroke-width=\"1\"/>\n";
    // In the last fifth of the plot (x above 732) the label goes to the left of its point, so that
    // it does not run into the right axis.
    const bool right = x > kLeft + kWidth * 0.8;
    // Keeps the label inside the plot when the point is near the bottom or its row is low.
    const double ty = std::min(top_ + height_ - 4, y + 14 + 13 * static_cast<double>(row));
    svg_ += "<text x=\"" + Fixed(right ? x - 6 : x + 6, 1) + "\" y=\"" + Fixed(ty, 1) + "\" fill=\"" + colour +
            "\" font-size=\"11\"" + (right ? " text-anchor=\"end\"" : "") + ">" + XmlText(text) + "</text>\n";
  }

  // The peak: a marker on the line it describes at (hour + 0.5, value), a dashed line
  // through the plot at its hour, and its label.
  void Peak(const std::string& id, size_t hour, double value, const std::string& text) {
    // The middle of the hour, where Line puts a total drawn with offset 0.5; the circle then sits
    // on the line.
    const double x = X(hour + 0.5);
    svg_ += "<line x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(top_, 1) + "\" x2=\"" + Fixed(x, 1) + "\" y2=\"" +
            Fixed(top_ + height_, 1) + "\" stroke=\"#a00\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>\n";
    svg_ += "<circle id=\"" + id + "\" class=\"peak\" data-hour=\"" + std::to_string(hour) + "\" cx=\"" + Fixed(x, 1) +
            "\" cy=\"" + Fixed(Y(value), 1) + "\" r=\"5\" fill=\"none\" stroke=\"#a00\" stroke-width=\"2\"/>\n";
    // Beside the line, on the side it fits (about 6.6 pixels a character), else from the
    // plot's left edge.
    const double width = 6.6 * static_cast<double>(text.size());
    // Holds the rest of the x attribute, its closing quote and perhaps a text-anchor, to be pasted
    // after x=". A label of 95 characters is taken as 627 wide: up to x = 345 it goes right of the
    // line, from 639 on it goes left, and in between neither side has room, so it starts at the
    // plot's left edge.
    std::string at = Fixed(x + 8, 1) + "\"";
    if (x + 8 + width > kLeft + kWidth + 90)
      at = x - 8 - width >= 4 ? Fixed(x - 8, 1) + "\" text-anchor=\"end\"" : Fixed(kLeft, 1) + "\"";
    svg_ += "<text class=\"peak-label\" x=\"" + at + " y=\"" + Fixed(top_ - 8, 1) + "\" fill=\"#a00\">" +
            XmlText(text) + "</text>\n";
  }

  // The legend below the time axis, wrapped to the plot's width.
  void Legend(const std::vector<LegendEntry>& entries) {
    double x = kLeft;
    // Starts below the dates (16 under the plot), the weekdays (28) and the axis title (40).
    double y = top_ + height_ + 56;
    for (const LegendEntry& entry : entries) {
      // An estimate from the character count, since the text is not measured: 30 for the sample
      // and its gap, 14 of space after the name, and 7.2 for each character.
      const double width = 44 + 7.2 * static_cast<double>(entry.name.size());
      // The test against kLeft keeps an entry wider than the whole row where it is; wrapping it
      // would only leave an empty row above.
      if (x > kLeft && x + width > kLeft + kWidth + 60) x = kLeft, y += 18;
      // For a box the stroke's colour is the fill, and its width serves as a switch: above 0 the
      // fill is translucent like a band, at 0 it is solid, as for the weekend entry. The dashes
      // are ignored.
      if (entry.box) {
        svg_ += "<rect x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y - 10, 1) + "\" width=\"24\" height=\"11\" fill=\"" +
                entry.stroke.colour + "\"" + (entry.stroke.width > 0 ? " fill-opacity=\"0.2\"" : "") + "/>\n";
      } else {
        svg_ += "<line x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(y - 4, 1) + "\" x2=\"" + Fixed(x + 24, 1) +
                "\" y2=\"" + Fixed(y - 4, 1) + "\" " + StrokeAttributes(entry.stroke) + "/>\n";
      }
      svg_ += "<text x=\"" + Fixed(x + 30, 1) + "\" y=\"" + Fixed(y, 1) + "\">" + XmlText(entry.name) + "</text>\n";
      x += width;
    }
  }

  // Public because ForecastSvg places its heading and level lines by them. The plot ends at 890 of
  // the picture's 1,000, which leaves room for the right axis and its title.
  static constexpr double kLeft = 100;
  static constexpr double kWidth = 790;

 private:
  // Paints from back to front: background, weekend shading, grid lines, then day ticks. Moving the
  // background or the shading later would hide what is drawn before it.
  void Frame() {
    const std::string left = Fixed(kLeft, 1), right = Fixed(kLeft + kWidth, 1);
    svg_ +=
        "<text class=\"title\" x=\"" + left + "\" y=\"" + Fixed(top_ - 26, 1) + "\">" + XmlText(title_) + "</text>\n";
    // The plot area carries its scale for whoever reads the picture back.
    svg_ += "<rect id=\"" + id_ + "\" class=\"plot\" data-y-max=\"" + Fixed(yMax_, 6) + "\" data-unit=\"" +
            Fixed(axis_.unit, 0) + "\" data-hours=\"" + std::to_string(result_.hours.size()) + "\" x=\"" + left +
            "\" y=\"" + Fixed(top_, 1) + "\" width=\"" + Fixed(kWidth, 1) + "\" height=\"" + Fixed(height_, 1) +
            "\" fill=\"#fff\" stroke=\"#888\"/>\n";
    // Saturdays and Sundays (UTC), one shaded area per run of their hours.
    const size_t hours = result_.hours.size();
    // The loop header has no increment: a weekday hour moves on by one, a run of weekend hours
    // jumps to its end. That end lies past hour, since the hour itself passed the test, so the
    // loop always advances.
    for (size_t hour = 0; hour < hours;) {
      if (!IsWeekend(result_.hours[hour].start)) {
        ++hour;
        continue;
      }
      size_t end = hour;
      while (end < hours && IsWeekend(result_.hours[end].start)) ++end;
      svg_ += "<rect class=\"weekend\" x=\"" + Fixed(X(static_cast<double>(hour)), 1) + "\" y=\"" + Fixed(top_, 1) +
              "\" width=\"" + Fixed(X(static_cast<double>(end)) - X(static_cast<double>(hour)), 1) + "\" height=\"" +
              Fixed(height_, 1) + "\" fill=\"" + kWeekendColour + "\"/>\n";
      hour = end;
    }
    // Repeated addition can leave v slightly above yMax_ at the last grid line; the half step of
    // slack keeps the top line and its label from being lost.
    for (double v = 0; v <= yMax_ + step_ / 2; v += step_) {
      const std::string y = Fixed(Y(v), 1);
      svg_ += "<line x1=\"" + left + "\" y1=\"" + y + "\" x2=\"" + right + "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/>\n";
      svg_ += "<text x=\"" + Fixed(kLeft - 6, 1) + "\" y=\"" + Fixed(Y(v) + 4, 1) + "\" text-anchor=\"end\">" +
              XmlText(axis_.label(v)) + "</text>\n";
      if (axis_.rightLabel) {
        svg_ += "<text x=\"" + Fixed(kLeft + kWidth + 6, 1) + "\" y=\"" + Fixed(Y(v) + 4, 1) + "\" fill=\"#555\">" +
                XmlText(axis_.rightLabel(v)) + "</text>\n";
      }
    }
    const std::string middle = Fixed(top_ + height_ / 2, 1);
    svg_ += "<text class=\"axis-title\" x=\"24\" y=\"" + middle +
            "\" text-anchor=\"middle\" transform=\"rotate(-90 24 " + middle + ")\">" + XmlText(axis_.title) +
            "</text>\n";
    if (!axis_.rightTitle.empty()) {
      const std::string at = Fixed(kLeft + kWidth + 86, 1);
      svg_ += "<text class=\"axis-title\" x=\"" + at + "\" y=\"" + middle +
              "\" text-anchor=\"middle\" transform=\"rotate(90 " + at + " " + middle + ")\" fill=\"#555\">" +
              XmlText(axis_.rightTitle) + "</text>\n";
    }
    // A tick at each UTC midnight, labelled with its date and weekday (every few days
    // when the days are narrow).
    const double dayWidth = kWidth * 24 / static_cast<double>(std::max<size_t>(1, hours));
    // Picks the smallest spacing that gives a label at least 74 of width. With 336 hours a day is
    // about 56 wide, so every second midnight is labelled; with 1,440 it is about 13 and the
    // labels are weekly. If none is wide enough, 14 remains.
    size_t every = 1;
    for (size_t candidate : {1, 2, 3, 7, 14}) {
      every = candidate;
      if (dayWidth * static_cast<double>(candidate) >= 74) break;
    }
    size_t shown = 0;
    for (size_t hour = 0; hour < hours; ++hour) {
      const uint64_t start = result_.hours[hour].start;
      // Looks for hours that start exactly at midnight, so ticks appear only when the result's
      // hours are aligned to whole UTC hours.
      if (start % kDayTicks != 0) continue;
      const std::string x = Fixed(X(static_cast<double>(hour)), 1);
      svg_ += "<line x1=\"" + x + "\" y1=\"" + Fixed(top_, 1) + "\" x2=\"" + x + "\" y2=\"" + Fixed(top_ + height_, 1) +
              "\" stroke=\"#ddd\"/>\n";
      svg_ += "<line x1=\"" + x + "\" y1=\"" + Fixed(top_ + height_, 1) + "\" x2=\"" + x + "\" y2=\"" +
              Fixed(top_ + height_ + 4, 1) + "\" stroke=\"#888\"/>\n";
      // Counted after the tick is drawn: each midnight found gets its line, the first gets a
      // label, and then one in every so many.
      if (shown++ % every != 0) continue;
      svg_ += "<text class=\"tick\" x=\"" + x + "\" y=\"" + Fixed(top_ + height_ + 16, 1) +
              "\" text-anchor=\"middle\">" + IsoTime(start).substr(0, 10) + "</text>\n";
      svg_ += "<text x=\"" + x + "\" y=\"" + Fixed(top_ + height_ + 28, 1) +
              "\" text-anchor=\"middle\" font-size=\"10\" fill=\"#666\">" + WeekdayName(start) + "</text>\n";
    }
    svg_ += "<text class=\"axis-title\" x=\"" + Fixed(kLeft + kWidth, 1) + "\" y=\"" + Fixed(top_ + height_ + 40, 1) +
            "\" text-anchor=\"end\">time (UTC; ticks at midnight UTC)</text>\n";
  }

  std::string& svg_;
  const ForecastResult& result_;
  std::string id_;
  double top_, height_, yMax_ = 1, step_ = 1;
  std::string title_;
  Axis axis_;
};

std::string PercentLabel(double v) { return Fixed(v * 100, 0) + "%"; }
std::string CountLabel(double v) { return Grouped(v); }

// The binary unit bytes up to top are shown in, and its name.
std::pair<double, const char*> ByteUnit(double top) {
  // Unlike Bytes, which picks a unit per value, this gives one unit for a whole axis. A top of 5
  // GiB gives 1,073,741,824 and "GiB"; a top of 0 gives 1 and "B". The returned name points to a
  // literal, so it outlives this array.
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double size = 1;
  size_t unit = 0;
  while (top >= 1024 * size && unit + 1 < sizeof units / sizeof *units) size *= 1024, ++unit;
  return {size, units[unit]};
}

// The first hour at whose end a variant's share is at least mark, as the command's
// summary gives it; nothing when it never is.
std::optional<size_t> HourReaching(const ForecastResult& result, size_t variant, double mark) {
  // Compares the unrounded value and takes the first hour that qualifies, even if the share falls
  // again later. The result is an index, so callers add one hour to its start to get the time.
  for (size_t hour = 0; hour < result.hours.size(); ++hour) {
    const std::optional<Estimate>& share = result.hours[hour].share[variant];
    if (share && share->value >= mark) return hour;
  }
  return std::nullopt;
}

// True when two series have the same value in every hour.
template <typename A, typename B>
bool SameEveryHour(const ForecastResult& result, A a, B b) {
  // An exact comparison: a difference too small to see in the picture still makes the series
  // distinct.
  for (size_t hour = 0; hour < result.hours.size(); ++hour) {
    if (a(result.hours[hour]) != b(result.hours[hour])) return false;
  }
  // Without hours nothing can coincide, so the legend must not say that it does.
  return !result.hours.empty();
}

}  // namespace

std::string ForecastCsv(const ForecastResult& result) {
  // The header and the rows below list the columns separately and must be changed together, in the
  // same order.
  std::string csv = "hour,start";
  for (const char* variant : kVariantNames) csv += std::string(",") + variant + "_share," + variant + "_share_error";
  for (const char* kind : kKindColumns) csv += std::string(",") + kind + "," + kind + "_error";
  csv +=
      ",packages,packages_error,package_bytes,package_bytes_error,document_bytes,requests,requests_error,not_found,"
      "starts,checks,installers_started,installs,notify_mode,peak\n";
  for (size_t hour = 0; hour < result.hours.size(); ++hour) {
    const ForecastHour& row = result.hours[hour];
    csv += std::to_string(hour) + "," + IsoTime(row.start);
    for (const std::optional<Estimate>& share : row.share) {
      // A missing share still takes up two empty fields, its value and its error; otherwise the
      // columns after it would shift to the left.
      csv += share ? "," + Fixed(share->value, 6) + "," + Fixed(share->error, 6) : std::string(",,");
    }
    for (size_t k = 0; k < kShownKinds; ++k)
      csv += "," + Fixed(row.requests[k].value, 1) + "," + Fixed(row.requests[k].error, 1);
    // Document bytes and the plain counts have no error column. The last field is empty except in
    // the hour with the peak of requests.
    csv += "," + Fixed(row.packages.value, 1) + "," + Fixed(row.packages.error, 1) + "," +
           Fixed(row.packageBytes.value, 0) + "," + Fixed(row.packageBytes.error, 0) + "," +
           Fixed(row.documentBytes.value, 0) + "," + Fixed(row.allRequests.value, 1) + "," +
           Fixed(row.allRequests.error, 1) + "," + Fixed(row.notFound, 1) + "," + Fixed(row.starts, 1) + "," +
           Fixed(row.checks, 1) + "," + Fixed(row.installersStarted, 1) + "," + Fixed(row.installs, 1) + "," +
           Fixed(row.notifyMode, 1) + "," + (hour == result.peakRequestsHour ? "peak" : "") + "\n";
  }
  return csv;
}

std::string ForecastJson(const ForecastResult& result) {
  Json json;
  json["published"] = IsoTime(result.published);
  json["days"] = result.days;
  json["seed"] = result.seed;
  json["machines"] = result.machines;
  json["sample"] = result.sample;
  json["interval"] = "95%";
  json["groups"] = Json::array();
  for (const ForecastGroupSummary& group : result.groups) {
    Json row = {{"name", group.name}, {"machines", group.machines}, {"sample", group.sample}};
    // Set to an object before it is filled, so that a group with no new version still shows {}.
    // The same is done for the shares.
    row["newVersion"] = Json::object();
    for (size_t v = 0; v < kVariants; ++v) {
      if (group.target[v]) row["newVersion"][kVariantNames[v]] = Dotted(*group.target[v]);
    }
    row["finalShare"] = Json::object();
    for (size_t v = 0; v < kVariants; ++v) {
      // A group's final share is a bare number, while the fleet's, below, is an object with value
      // and error.
      if (group.finalShare[v]) row["finalShare"][kVariantNames[v]] = Rounded(*group.finalShare[v], 6);
    }
    json["groups"].push_back(std::move(row));
  }
  json["finalShare"] = Json::object();
  for (size_t v = 0; v < kVariants; ++v) {
    if (result.finalShare[v]) json["finalShare"][kVariantNames[v]] = JsonEstimate(*result.finalShare[v], 6);
  }
  json["peak"] = Json::object();
  // Without hours the peak indices point at nothing, and "peak" stays an empty object.
  if (!result.hours.empty()) {
    const ForecastHour& requests = result.hours[result.peakRequestsHour];
    const ForecastHour& bytes = result.hours[result.peakBytesHour];
    json["peak"]["requests"] = {{"hour", result.peakRequestsHour},
                                {"start", IsoTime(requests.start)},
                                {"value", Rounded(requests.allRequests.value, 1)},
                                {"error", Rounded(requests.allRequests.error, 1)}};
    json["peak"]["packageBytes"] = {{"hour", result.peakBytesHour},
                                    {"start", IsoTime(bytes.start)},
                                    {"value", Rounded(bytes.packageBytes.value, 0)},
                                    {"error", Rounded(bytes.packageBytes.error, 0)}};
  }
  json["hours"] = Json::array();
  for (size_t hour = 0; hour < result.hours.size(); ++hour) {
    const ForecastHour& row = result.hours[hour];
    Json line = {{"hour", hour}, {"start", IsoTime(row.start)}};
    line["share"] = Json::object();
    for (size_t v = 0; v < kVariants; ++v) {
      if (row.share[v]) line["share"][kVariantNames[v]] = JsonEstimate(*row.share[v], 6);
    }
    line["requests"] = Json::object();
    // The index doubles as a DocumentKind, so the kinds shown must stay the first enumerators and
    // in this order.
    for (size_t k = 0; k < kShownKinds; ++k) {
      line["requests"][DocumentKindName(static_cast<DocumentKind>(k))] = JsonEstimate(row.requests[k], 1);
    }
    line["packages"] = JsonEstimate(row.packages, 1);
    line["packageBytes"] = JsonEstimate(row.packageBytes, 0);
    line["documentBytes"] = Rounded(row.documentBytes.value, 0);
    line["allRequests"] = JsonEstimate(row.allRequests, 1);
    line["notFound"] = Rounded(row.notFound, 1);
    line["starts"] = Rounded(row.starts, 1);
    line["checks"] = Rounded(row.checks, 1);
    line["installersStarted"] = Rounded(row.installersStarted, 1);
    line["installs"] = Rounded(row.installs, 1);
    line["notifyMode"] = Rounded(row.notifyMode, 1);
    json["hours"].push_back(std::move(line));
  }
  return JsonDocument(json);
}

namespace {

// The ceiling of variant type over the groups offered a new version of it, each group's
// channel's offer going to percentOf(its new version) percent of its machines (nothing:
// to every machine). Nothing when no machine is held back.
template <typename PercentOf>
std::optional<ForecastMarks::Ceiling> CeilingOf(const Fleet& fleet, const ForecastResult& result, PlayerType type,
                                                PercentOf percentOf) {
  const size_t v = VariantIndex(type);
  long double machines = 0, open = 0;
  std::optional<uint32_t> lowest;
  // Fleet and result groups are matched by index, so result must come from a forecast of this same
  // fleet. Groups offered no new version of the variant are left out of both sums.
  for (size_t g = 0; g < fleet.groups.size() && g < result.groups.size(); ++g) {
    const std::optional<PlayerVersion>& target = result.groups[g].target[v];
    if (!target) continue;
    const FleetGroup& group = fleet.groups[g];
    const long double count = static_cast<long double>(group.machines);
    machines += count;
    const std::optional<uint32_t> percent = percentOf(*target);
    // The whole group counts as open when its offer has no limit or goes to all, and also when it
    // already has the offered version or a newer one, as a rollout cannot hold those machines
    // back.
    if (!percent || *percent >= Rollout::kAll ||
        (group.installed[v] && PlayerVersion::Compare(*group.installed[v], *target) >= 0)) {
      open += count;
      continue;
    }
    // The lowest percentage serves as the label; the share is weighted over the groups. With 1,000
    // machines held to 10% and 3,000 unlimited, the ceiling is 3,100 / 4,000 = 77.5%, labelled
    // 10%.
    if (!lowest || *percent < *lowest) lowest = percent;
    // Machines without a readable MachineGuid are counted as held back. At 50%, 1,000 machines of
    // which 2% lack it leave 1,000 * 0.98 * 0.5 = 490 open.
    open += count * (1 - static_cast<long double>(group.withoutMachineGuid)) * *percent / Rollout::kAll;
  }
  // No lowest means that no group was limited. The second test guards the division when the
  // limited groups have no machines.
  if (!lowest || machines <= 0) return std::nullopt;
  return ForecastMarks::Ceiling{*lowest, static_cast<double>(open / machines)};
}

}  // namespace

// Gives the ceilings that the tree's own percentages set at publication and leaves the steps
// empty; AddRolloutStep fills those for a schedule.
ForecastMarks RolloutMarks(const Fleet& fleet, const ServedTree& tree, const ForecastResult& result) {
  ForecastMarks marks;
  for (PlayerType type : kPlayerTypes) {
    marks.ceiling[VariantIndex(type)] =
        CeilingOf(fleet, result, type, [&](const PlayerVersion& target) { return tree.LowestRollout(type, target); });
  }
  return marks;
}

void AddRolloutStep(ForecastMarks& marks, const Fleet& fleet, const ForecastResult& result, PlayerType type,
                    uint64_t time, uint32_t percent) {
  const size_t v = VariantIndex(type);
  // Uses the step's percentage for every target, where RolloutMarks asks the tree for each
  // version's own.
  const std::optional<ForecastMarks::Ceiling> held =
      CeilingOf(fleet, result, type, [percent](const PlayerVersion&) { return std::optional<uint32_t>(percent); });
  // Every machine is let on: the ceiling is the whole, at the step's percentage.
  const ForecastMarks::Ceiling ceiling = held.value_or(ForecastMarks::Ceiling{percent, 1});
  // A step at or before publication is not drawn as a step: it replaces the starting ceiling, or
  // clears it when nothing is held back. Of several such steps the last one added counts, so they
  // must be added in order of time.
  if (time <= result.published) {
    marks.ceiling[v] = held;
    return;
  }
  if (!marks.ceiling[v] && !held) return;  // nothing held back before or after
  // Keeps the steps of all variants sorted by time, those at equal times in the order they were
  // added. ForecastSvg relies on this when it draws a ceiling from left to right.
  auto at = std::upper_bound(marks.steps.begin(), marks.steps.end(), time,
                             [](uint64_t t, const ForecastMarks::Step& step) { return t < step.time; });
  marks.steps.insert(at, ForecastMarks::Step{time, v, ceiling});
}

std::string ForecastSvg(const ForecastResult& result, const ForecastMarks& marks) {
  constexpr double kPanelHeight = 230, kGap = 150;
  // The lines above the panels: the sample, per variant its uptake, the peaks.
  std::vector<std::string> lines;
  // The lines are collected before any drawing because their number decides where the first panel
  // starts.
  lines.push_back("Sample of " + Grouped(static_cast<double>(result.sample)) +
                  " simulated machines; bands: 95% intervals; shaded columns: Saturdays and Sundays (UTC).");
  for (PlayerType type : kPlayerTypes) {
    const size_t v = VariantIndex(type);
    if (!result.finalShare[v]) continue;
    std::string line =
        std::string(kVariantNames[v]) + ": " + ShareText(*result.finalShare[v]) + " on the new version at the end";
    for (double mark : {0.5, 0.9}) {
      // The hour found is the one at whose end the share is reached, hence the added hour in the
      // time printed.
      const std::optional<size_t> hour = HourReaching(result, v, mark);
      line += "; " + PercentLabel(mark) +
              (hour ? " by " + UtcText(result.hours[*hour].start + kHourTicks) : " not reached");
    }
    if (marks.ceiling[v]) {
      // A schedule's steps in order: "rollout 1%, 10%, 50%: at most 1.0%, 10.0%, 49.0%".
      std::string percents = std::to_string(marks.ceiling[v]->percent) + "%";
      std::string shares = Fixed(marks.ceiling[v]->share * 100, 1) + "%";
      for (const ForecastMarks::Step& step : marks.steps) {
        if (step.variant != v) continue;
        percents += ", " + std::to_string(step.ceiling.percent) + "%";
        shares += ", " + Fixed(step.ceiling.share * 100, 1) + "%";
      }
      line += "; rollout " + percents + ": at most " + shares;
    }
    lines.push_back(line + ".");
  }
  if (!result.hours.empty()) {
    const ForecastHour& peak = result.hours[result.peakRequestsHour];
    const ForecastHour& heaviest = result.hours[result.peakBytesHour];
    lines.push_back("Peak of requests: " + CountText(peak.allRequests) + " in the hour from " + UtcText(peak.start) +
                    ", " + PerSecondText(peak.allRequests.value / 3600) + " per second on average;");
    // Continues the line before, which ends in a semicolon. The figure is the peak hour's total
    // divided evenly over 60 minutes.
    lines.push_back("About " + Grouped(peak.allRequests.value / 60) +
                    " in each of its minutes, asked as the minute begins (each machine's task starts at its minute).");
    lines.push_back("Peak of package bytes: " + BytesText(heaviest.packageBytes) + " in the hour from " +
                    UtcText(heaviest.start) + ", " + MegabitsText(heaviest.packageBytes.value) + " on average.");
  }
  // With seven summary lines the first panel starts at 70 + 112 + 40 = 222, and the picture is 222
  // + 690 + 300 + 100 = 1,312 high. The extra 40 leaves room for the panel's title and a peak's
  // label above the plot.
  const double firstTop = 70 + 16 * static_cast<double>(lines.size()) + 40;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"" +
      Fixed(firstTop + 3 * kPanelHeight + 2 * kGap + 100, 0) +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n<style>.title { font-size: 15px; font-weight: bold; } "
      ".heading { font-size: 18px; font-weight: bold; } .axis-title { font-size: 12px; fill: #333; }</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  svg += "<text class=\"heading\" x=\"" + Fixed(Panel::kLeft, 1) +
         "\" y=\"32\">Forecast: " + Grouped(static_cast<double>(result.machines)) + " machines from " +
         UtcText(result.published) + ", " + std::to_string(result.days) + " days</text>\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    svg += "<text class=\"summary\" x=\"" + Fixed(Panel::kLeft, 1) + "\" y=\"" +
           Fixed(54 + 16 * static_cast<double>(i), 1) + "\">" + XmlText(lines[i]) + "</text>\n";
  }
  const Stroke published{"#555", 1, "2 2"};
  const LegendEntry weekend{"Saturday, Sunday (UTC)", {kWeekendColour, 0, nullptr}, true};

  // The uptake.
  Panel uptake(svg, result, "uptake-plot", firstTop, kPanelHeight, 1, "Share of machines on the new version",
               {"machines on the new version", PercentLabel, "", nullptr});
  uptake.Moment(uptake.XAt(result.published), published, "published", "published");
  for (double mark : {0.5, 0.9}) {
    uptake.Level(mark, {"#999", 1, "6 3"}, Panel::kLeft, Panel::kLeft + Panel::kWidth, "", "level");
  }
  // Variants taken up alike would hide each other: the widest first.
  const Stroke variantStrokes[kVariants] = {
      {kVariantColours[0], 5, nullptr}, {kVariantColours[1], 2.2, nullptr}, {kVariantColours[2], 2.2, "7 4"}};
  std::vector<LegendEntry> legend;
  size_t row = 0;
  // All bands are drawn in a loop of their own before the lines, so that no variant's band covers
  // another's line.
  for (size_t v = 0; v < kVariants; ++v) {
    bool any = false;
    for (const ForecastHour& hour : result.hours) any = any || hour.share[v].has_value();
    if (!any) continue;
    uptake.Band(
        kVariantNames[v], kVariantColours[v], 1,
        [&result, v](size_t hour, double& out) {
          if (!result.hours[hour].share[v]) return false;
          out = std::max(0.0, Low(*result.hours[hour].share[v]));
          return true;
        },
        [&result, v](size_t hour, double& out) {
          if (!result.hours[hour].share[v]) return false;
          out = std::min(1.0, High(*result.hours[hour].share[v]));
          return true;
        });
  }
  for (size_t v = 0; v < kVariants; ++v) {
    bool any = false;
    for (const ForecastHour& hour : result.hours) any = any || hour.share[v].has_value();
    if (!any) continue;
    uptake.Line(kVariantNames[v], variantStrokes[v], 1, [&result, v](size_t hour, double& out) {
      if (!result.hours[hour].share[v]) return false;
      out = result.hours[hour].share[v]->value;
      return true;
    });
    std::string name = kVariantNames[v];
    for (size_t other = 0; other < v; ++other) {
      // A missing share is compared as -1, which no real share equals, so two variants match only
      // if they also lack a value in the same hours.
      if (SameEveryHour(
              result, [v](const ForecastHour& h) { return h.share[v] ? h.share[v]->value : -1; },
              [other](const ForecastHour& h) { return h.share[other] ? h.share[other]->value : -1; })) {
        name += std::string(" (the same as ") + kVariantNames[other] + ")";
        break;
      }
    }
    legend.push_back({name, variantStrokes[v]});
  }
  // Each rollout's ceiling, stepping up where a step of its schedule comes in.
  bool anyCeiling = false;
  const double end = Panel::kLeft + Panel::kWidth;
  // Draws each ceiling as level pieces, from publication to its first step, then from step to
  // step, and a last labelled piece to the right edge. This needs marks.steps in order of time;
  // out of order, the pieces would run backwards.
  for (size_t v = 0; v < kVariants; ++v) {
    if (!marks.ceiling[v]) continue;
    anyCeiling = true;
    const Stroke stroke{kVariantColours[v], 1.4, "2 3"};
    double from = uptake.XAt(result.published);
    ForecastMarks::Ceiling ceiling = *marks.ceiling[v];
    for (const ForecastMarks::Step& step : marks.steps) {
      if (step.variant != v) continue;
      const double at = uptake.XAt(step.time);
      uptake.Level(ceiling.share, stroke, from, at, "", "ceiling");
      from = at, ceiling = step.ceiling;
    }
    uptake.Level(ceiling.share, stroke, from, end,
                 std::string(kVariantNames[v]) + " at most " + Fixed(ceiling.share * 100, 1) + "% (rollout " +
                     std::to_string(ceiling.percent) + "%)",
                 "ceiling");
  }
  for (const ForecastMarks::Step& step : marks.steps) {
    // The variant is used as an index into the names and colours, so a value out of range is
    // skipped.
    if (step.variant >= kVariants) continue;
    uptake.Moment(uptake.XAt(step.time), {kVariantColours[step.variant], 1, "5 2 1 2"},
                  std::string(kVariantNames[step.variant]) + " " + std::to_string(step.ceiling.percent) + "%", "step",
                  1 + row++ % 2);
  }
  // When each variant passes 50% and 90%: at the end of the hour it does, on its line.
  size_t markRow = 0;
  for (size_t v = 0; v < kVariants; ++v) {
    for (double mark : {0.5, 0.9}) {
      const std::optional<size_t> hour = HourReaching(result, v, mark);
      if (!hour) continue;
      const uint64_t when = result.hours[*hour].start + kHourTicks;
      // Placed at hour + 1, as the line's points are with offset 1, so that the dot lies on the
      // line. The label drops the year ("03-02 10:00 UTC") and cycles through three rows, to keep
      // neighbouring labels apart. Comparing with 0.6 tells the two marks apart without testing
      // doubles for equality.
      uptake.Mark(mark < 0.6 ? "reach-50" : "reach-90", uptake.X(static_cast<double>(*hour + 1)),
                  result.hours[*hour].share[v]->value, kVariantColours[v],
                  std::string(kVariantNames[v]) + " " + PercentLabel(mark) + " by " + UtcText(when).substr(5),
                  markRow++ % 3);
    }
  }
  legend.push_back({"50% and 90%", {"#999", 1, "6 3"}});
  // Grey stands for the ceilings and steps of all variants, which are drawn in their variants'
  // colours.
  if (anyCeiling) legend.push_back({"rollout's ceiling", {"#555", 1.4, "2 3"}});
  if (!marks.steps.empty()) legend.push_back({"rollout step", {"#555", 1, "5 2 1 2"}});
  legend.push_back(weekend);
  uptake.Legend(legend);

  // The requests: all of them (the peak is theirs), and by kind.
  double top = 0;
  // The scale follows the high end of the interval and not the value, so that the band fits too. A
  // kind's band that rose above it would be cut off at the top by Y.
  for (const ForecastHour& hour : result.hours) top = std::max(top, High(hour.allRequests));
  Panel requests(svg, result, "requests-plot", firstTop + kPanelHeight + kGap, kPanelHeight, top, "Requests per hour",
                 {"requests per hour", CountLabel, "per second (average over the hour)",
                  [](double v) { return PerSecondText(v / 3600) + "/s"; }});
  requests.Moment(requests.XAt(result.published), published, "", "published");
  // Each check asks for the manifest, currentmajor.xml and version.xml, and each
  // machine out of date for patch.xml and its package: series are often equal, so each
  // is narrower or more broken than the one drawn before it.
  struct KindSeries {
    std::string name;
    Stroke stroke;
    // Returns a reference into the hour. The lambdas must keep their explicit return type: without
    // it they would return a copy, and the reference would be to a temporary already gone.
    std::function<const Estimate&(const ForecastHour&)> estimate;
  };
  const std::vector<KindSeries> kinds = {
      {DocumentKindName(DocumentKind::CurrentMajor),
       {kKindColours[0], 6, nullptr},
       [](const ForecastHour& h) -> const Estimate& {
         return h.requests[static_cast<size_t>(DocumentKind::CurrentMajor)];
       }},
      {DocumentKindName(DocumentKind::Patch),
       {kKindColours[2], 3.6, nullptr},
       [](const ForecastHour& h) -> const Estimate& { return h.requests[static_cast<size_t>(DocumentKind::Patch)]; }},
      {DocumentKindName(DocumentKind::Version),
       {kKindColours[1], 1.6, nullptr},
       [](const ForecastHour& h) -> const Estimate& { return h.requests[static_cast<size_t>(DocumentKind::Version)]; }},
      {"packages", {kPackageColour, 1.8, "4 4"}, [](const ForecastHour& h) -> const Estimate& { return h.packages; }},
      {"manifest and other paths",
       {kOtherColour, 2.6, "1 3"},
       [](const ForecastHour& h) -> const Estimate& { return h.requests[static_cast<size_t>(DocumentKind::Other)]; }},
  };
  const KindSeries all{
      "all requests", {"#222", 2.2, nullptr}, [](const ForecastHour& h) -> const Estimate& { return h.allRequests; }};
  legend.clear();
  // The kinds are listed here by index, so one added to the list above needs an entry here to get
  // its band. The lambdas may capture by reference because Band calls them before it returns.
  for (const KindSeries* series : {&all, &kinds[0], &kinds[1], &kinds[2], &kinds[3], &kinds[4]}) {
    requests.Band(
        series->name, series->stroke.colour, 0.5,
        [&](size_t hour, double& out) {
          const Estimate& e = series->estimate(result.hours[hour]);
          out = std::max(0.0, Low(e));
          return true;
        },
        [&](size_t hour, double& out) {
          const Estimate& e = series->estimate(result.hours[hour]);
          out = High(e);
          return true;
        });
  }
  // One pass more than there are kinds: the last draws all requests, on top of the others, though
  // its legend entry goes first.
  for (size_t i = 0; i <= kinds.size(); ++i) {
    const KindSeries& series = i < kinds.size() ? kinds[i] : all;
    requests.Line(series.name, series.stroke, 0.5, [&](size_t hour, double& out) {
      out = series.estimate(result.hours[hour]).value;
      return true;
    });
    std::string name = series.name;
    // Names the first equal series drawn earlier, so a series that coincides with several mentions
    // one of them.
    for (size_t other = 0; other < i && other < kinds.size(); ++other) {
      if (SameEveryHour(
              result, [&](const ForecastHour& h) { return series.estimate(h).value; },
              [&](const ForecastHour& h) { return kinds[other].estimate(h).value; })) {
        name += " (the same as " + kinds[other].name + ")";
        break;
      }
    }
    if (i == kinds.size()) {
      legend.insert(legend.begin(), {name, series.stroke});
    } else {
      legend.push_back({name, series.stroke});
    }
  }
  if (!result.hours.empty()) {
    const ForecastHour& peak = result.hours[result.peakRequestsHour];
    requests.Peak("peak-requests", result.peakRequestsHour, peak.allRequests.value,
                  "peak: " + CountText(peak.allRequests) + " requests in the hour from " + UtcText(peak.start) + " (" +
                      PerSecondText(peak.allRequests.value / 3600) + " per second)");
  }
  for (const ForecastMarks::Step& step : marks.steps) {
    if (step.variant < kVariants)
      requests.Moment(requests.XAt(step.time), {kVariantColours[step.variant], 1, "5 2 1 2"}, "", "step");
  }
  legend.push_back(weekend);
  requests.Legend(legend);

  // The package bytes.
  top = 0;
  for (const ForecastHour& hour : result.hours) top = std::max(top, High(hour.packageBytes));
  // One unit for the axis, the band, the line and the peak, so each value drawn here must be
  // divided by it. A top of 5,000,000,000 bytes is 4.66 GiB, which makes an axis of 0 to 5 GiB in
  // steps of 1. The lambdas below copy it with "unit = unit" because C++17 does not let them
  // capture a structured binding by name.
  const auto [unit, unitName] = ByteUnit(top);
  const std::string unitText = unitName;
  Panel bytes(svg, result, "bytes-plot", firstTop + 2 * (kPanelHeight + kGap), kPanelHeight, top / unit,
              "Package bytes served per hour",
              {unitText + " per hour",
               [&unitText](double v) {
                 // A whole number loses its ".0": 2 becomes "2 GiB", while 0.5 stays "0.5 GiB".
                 const std::string text = Fixed(v, 1);
                 return (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0
                             ? text.substr(0, text.size() - 2)
                             : text) +
                        " " + unitText;
               },
               "Mbit/s (average over the hour)", [unit = unit](double v) { return MegabitsText(v * unit); }, unit});
  bytes.Moment(bytes.XAt(result.published), published, "", "published");
  bytes.Band(
      "package bytes", kPackageColour, 0.5,
      [&result, unit = unit](size_t hour, double& out) {
        out = std::max(0.0, Low(result.hours[hour].packageBytes)) / unit;
        return true;
      },
      [&result, unit = unit](size_t hour, double& out) {
        out = High(result.hours[hour].packageBytes) / unit;
        return true;
      });
  const Stroke byteStroke{kPackageColour, 2, nullptr};
  bytes.Line("package bytes", byteStroke, 0.5, [&result, unit = unit](size_t hour, double& out) {
    out = result.hours[hour].packageBytes.value / unit;
    return true;
  });
  // Unlike the requests, a peak of zero bytes is not marked.
  if (!result.hours.empty() && result.hours[result.peakBytesHour].packageBytes.value > 0) {
    const ForecastHour& peak = result.hours[result.peakBytesHour];
    bytes.Peak("peak-bytes", result.peakBytesHour, peak.packageBytes.value / unit,
               "peak: " + BytesText(peak.packageBytes) + " in the hour from " + UtcText(peak.start) + " (" +
                   MegabitsText(peak.packageBytes.value) + ")");
  }
  for (const ForecastMarks::Step& step : marks.steps) {
    if (step.variant < kVariants)
      bytes.Moment(bytes.XAt(step.time), {kVariantColours[step.variant], 1, "5 2 1 2"}, "", "step");
  }
  bytes.Legend({{"package bytes", byteStroke}, weekend});
  svg += "</svg>\n";
  return svg;
}

std::string TraceCsv(const ForecastResult& result) {
  // A value the machine does not have becomes an empty field, which keeps it distinct from a
  // stored 0. The fields must stay in the order of the header below, and the installed versions in
  // the order of kVariantNames.
  auto state = [](const TracedState& s) {
    std::string out = (s.lastUpdateCheck ? std::to_string(*s.lastUpdateCheck) : "") + "," +
                      (s.checkFrequency ? std::to_string(*s.checkFrequency) : "") + "," +
                      (s.updateAttempts ? std::to_string(*s.updateAttempts) : "") + "," + (s.notifyMode ? "1" : "0");
    for (const std::string& version : s.installed) out += "," + version;
    return out;
  };
  std::string csv = "machine,group,machine_guid,start,start_filetime";
  for (const char* when : {"before", "after"}) {
    // Puts the decision, the requests and the installer between the two states, as the rows do.
    // Converting to a string compares the text and not the pointers.
    if (std::string(when) == "after") csv += ",decision,requests,installer";
    csv += std::string(",") + when + "_last_update_check," + when + "_check_frequency," + when + "_update_attempts," +
           when + "_notify";
    for (const char* variant : kVariantNames) csv += std::string(",") + when + "_" + variant;
  }
  csv += "\n";
  for (const TracedStart& start : result.trace) {
    std::string requests;
    // The paths are joined with spaces into a single field, so a start with many requests still
    // takes one row.
    for (const std::string& path : start.requests) requests += (requests.empty() ? "" : " ") + path;
    // The time is given twice: readable in whole seconds, and as the exact file time.
    csv += std::to_string(start.machine) + "," + CsvField(start.group) + "," + start.machineGuid + "," +
           IsoTime(start.time) + "," + std::to_string(start.time) + "," + state(start.before) + "," + start.decision +
           "," + CsvField(requests) + "," + start.installer + "," + state(start.after) + "\n";
  }
  return csv;
}

bool WriteForecast(const std::string& folder, const ForecastResult& result, std::string& error,
                   const ForecastMarks& marks) {
  std::error_code code;
  // symlink_status does not follow links, so a link counts as existing and not a folder, even when
  // it points to one. If the status cannot be read, control falls through to create_directories,
  // which then reports the cause.
  if (fs::exists(fs::symlink_status(folder, code))) {
    if (!fs::is_directory(fs::symlink_status(folder, code))) {
      error = folder + ": exists and is not a folder";
      return false;
    }
    // is_empty returns false when it fails, so a folder that cannot be listed is refused with the
    // same message as one with contents.
    if (!fs::is_empty(folder, code) || code) {
      error = folder + ": is not empty (give a new or empty folder)";
      return false;
    }
  } else if (!fs::create_directories(folder, code) || code) {
    // create_directories can also return false without an error, when it made nothing new; the
    // reason is therefore added only if there is one.
    error = folder + ": cannot be created" + (code ? ": " + code.message() : "");
    return false;
  }
  // All texts exist before the first file is opened, so an exception while building one leaves the
  // folder empty.
  std::vector<std::pair<const char*, std::string>> files = {{kForecastCsv, ForecastCsv(result)},
                                                            {kForecastJson, ForecastJson(result)},
                                                            {kForecastSvg, ForecastSvg(result, marks)}};
  if (!result.trace.empty()) files.emplace_back(kForecastTrace, TraceCsv(result));
  for (const auto& [name, text] : files) {
    const fs::path path = fs::path(folder) / name;
    // Binary mode keeps the line ends as "\n" on Windows too, so the files have the same bytes on
    // either platform.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so a disk that fills up on the last bytes is seen by the test
    // that follows.
    out.close();
    // Files already written stay behind. The folder may then no longer be empty, and another call
    // would refuse it until it is cleared.
    if (!out) {
      error = path.string() + ": cannot be written";
      return false;
    }
  }
  return true;
}

}  // namespace Publish
