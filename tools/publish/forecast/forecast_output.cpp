#include "tools/publish/forecast/forecast_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "tools/publish/text/json_text.h"
#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

const char* const kVariantNames[kVariants] = {"ActiveX", "Plugin", "Pepper"};
const char* const kVariantColours[kVariants] = {"#1f77b4", "#ff7f0e", "#2ca02c"};
// The document kinds shown, in DocumentKind order (other documents are not asked for).
constexpr size_t kShownKinds = 3;
const char* const kKindColumns[kShownKinds] = {"currentmajor_xml", "version_xml", "patch_xml"};
const char* const kKindColours[kShownKinds] = {"#1f77b4", "#ff7f0e", "#2ca02c"};
constexpr const char* kPackageColour = "#d62728";

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  // No "-0.0" for what rounds to zero.
  if (std::string(text).find_first_not_of("-0.") == std::string::npos) std::snprintf(text, sizeof text, "%.*f", digits, 0.0);
  return text;
}

// 12,345,678 for a count.
std::string Grouped(double value) {
  std::string digits = Fixed(std::round(value), 0);
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return (negative ? "-" : "") + digits;
}

std::string Bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof *units) bytes /= 1024, ++unit;
  return Fixed(bytes, unit == 0 ? 0 : 1) + " " + units[unit];
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? "\"\"" : std::string(1, c);
  return quoted + "\"";
}

std::string Dotted(const PlayerVersion& version) { return AsciiText(version.Dotted()); }

Json JsonEstimate(const Estimate& estimate, int digits) {
  return {{"value", Rounded(estimate.value, digits)}, {"error", Rounded(estimate.error, digits)}};
}

// A step of 1, 2 or 5 times a power of ten that splits top into about five parts.
double NiceStep(double top) {
  if (top <= 0) return 1;
  const double rough = top / 5;
  const double power = std::pow(10, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (rough <= factor * power) return factor * power;
  }
  return 10 * power;
}

// One panel of the picture: a plot area with its axes, its hours along x.
class Panel {
 public:
  Panel(std::string& svg, const ForecastResult& result, double top, double height, double yMax, std::string title,
        const std::function<std::string(double)>& label)
      : svg_(svg), result_(result), top_(top), height_(height), title_(std::move(title)) {
    step_ = NiceStep(yMax);
    yMax_ = std::max(step_, std::ceil(yMax / step_) * step_);
    Frame(label);
  }

  double X(double hour) const {
    const double hours = std::max<size_t>(1, result_.hours.size());
    return kLeft + hour / hours * kWidth;
  }
  double Y(double value) const { return top_ + height_ - value / yMax_ * height_; }

  // A line through (hour + at, value(hour)) for every hour that has a value.
  template <typename Value>
  void Line(const char* colour, double at, Value value, const char* dash = nullptr) {
    std::string points;
    for (size_t hour = 0; hour < result_.hours.size(); ++hour) {
      double v;
      if (!value(hour, v)) continue;
      points += Fixed(X(hour + at), 1) + "," + Fixed(Y(v), 1) + " ";
    }
    if (points.empty()) return;
    svg_ += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"1.8\"" +
            (dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") + " points=\"" + points + "\"/>\n";
  }

  // A shaded band between low(hour) and high(hour).
  template <typename Low, typename High>
  void Band(const char* colour, double at, Low low, High high) {
    std::string upper, lower;
    for (size_t hour = 0; hour < result_.hours.size(); ++hour) {
      double l, h;
      if (!low(hour, l) || !high(hour, h)) continue;
      upper += Fixed(X(hour + at), 1) + "," + Fixed(Y(h), 1) + " ";
      lower = Fixed(X(hour + at), 1) + "," + Fixed(Y(l), 1) + " " + lower;
    }
    if (upper.empty()) return;
    svg_ += "<polygon fill=\"" + std::string(colour) + "\" fill-opacity=\"0.18\" stroke=\"none\" points=\"" + upper +
            lower + "\"/>\n";
  }

  void Peak(size_t hour, double value, const std::string& text) {
    const double x = X(hour + 0.5);
    svg_ += "<line class=\"peak\" x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(top_, 1) + "\" x2=\"" + Fixed(x, 1) +
            "\" y2=\"" + Fixed(top_ + height_, 1) + "\" stroke=\"#a00\" stroke-dasharray=\"4 3\"/>\n";
    svg_ += "<circle cx=\"" + Fixed(x, 1) + "\" cy=\"" + Fixed(Y(value), 1) + "\" r=\"4\" fill=\"#a00\"/>\n";
    const bool right = x > kLeft + kWidth * 0.6;
    svg_ += "<text x=\"" + Fixed(right ? x - 8 : x + 8, 1) + "\" y=\"" + Fixed(top_ + 14, 1) + "\" fill=\"#a00\"" +
            (right ? " text-anchor=\"end\"" : "") + ">" + XmlText(text) + "</text>\n";
  }

  void Legend(const std::vector<std::pair<std::string, const char*>>& entries) {
    double x = kLeft + 8;
    const double y = top_ + height_ + 34;
    for (const auto& [name, colour] : entries) {
      svg_ += "<line x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(y - 4, 1) + "\" x2=\"" + Fixed(x + 22, 1) + "\" y2=\"" +
              Fixed(y - 4, 1) + "\" stroke=\"" + colour + "\" stroke-width=\"3\"/>\n";
      svg_ += "<text x=\"" + Fixed(x + 28, 1) + "\" y=\"" + Fixed(y, 1) + "\">" + XmlText(name) + "</text>\n";
      x += 40 + 7.5 * static_cast<double>(name.size());
    }
  }

  static constexpr double kLeft = 90;
  static constexpr double kWidth = 870;

 private:
  void Frame(const std::function<std::string(double)>& label) {
    svg_ += "<text class=\"title\" x=\"" + Fixed(kLeft, 1) + "\" y=\"" + Fixed(top_ - 10, 1) + "\">" + XmlText(title_) +
            "</text>\n";
    svg_ += "<rect x=\"" + Fixed(kLeft, 1) + "\" y=\"" + Fixed(top_, 1) + "\" width=\"" + Fixed(kWidth, 1) +
            "\" height=\"" + Fixed(height_, 1) + "\" fill=\"#fff\" stroke=\"#888\"/>\n";
    for (double v = 0; v <= yMax_ + step_ / 2; v += step_) {
      const std::string y = Fixed(Y(v), 1);
      svg_ += "<line x1=\"" + Fixed(kLeft, 1) + "\" y1=\"" + y + "\" x2=\"" + Fixed(kLeft + kWidth, 1) + "\" y2=\"" + y +
              "\" stroke=\"#e4e4e4\"/>\n";
      svg_ += "<text x=\"" + Fixed(kLeft - 6, 1) + "\" y=\"" + Fixed(Y(v) + 4, 1) + "\" text-anchor=\"end\">" +
              XmlText(label(v)) + "</text>\n";
    }
    // A tick at each UTC midnight, labelled with its date (every few days on a long run).
    const size_t hours = result_.hours.size();
    const size_t days = (hours + 23) / 24;
    const size_t every = days <= 16 ? 1 : days <= 32 ? 2 : 7;
    size_t shown = 0;
    for (size_t hour = 0; hour < hours; ++hour) {
      const std::string when = IsoTime(result_.hours[hour].start);
      if (when.compare(11, 8, "00:00:00") != 0) continue;
      const std::string x = Fixed(X(static_cast<double>(hour)), 1);
      svg_ += "<line x1=\"" + x + "\" y1=\"" + Fixed(top_, 1) + "\" x2=\"" + x + "\" y2=\"" + Fixed(top_ + height_, 1) +
              "\" stroke=\"#f0f0f0\"/>\n";
      if (shown++ % every != 0) continue;
      svg_ += "<text x=\"" + x + "\" y=\"" + Fixed(top_ + height_ + 16, 1) + "\" text-anchor=\"middle\">" +
              when.substr(5, 5) + "</text>\n";
    }
  }

  std::string& svg_;
  const ForecastResult& result_;
  double top_, height_, yMax_ = 1, step_ = 1;
  std::string title_;
};

std::string PercentLabel(double v) { return Fixed(v * 100, 0) + "%"; }
std::string CountLabel(double v) { return Grouped(v); }

// The binary unit bytes up to top are shown in, and its name.
std::pair<double, const char*> ByteUnit(double top) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double size = 1;
  size_t unit = 0;
  while (top >= 1024 * size && unit + 1 < sizeof units / sizeof *units) size *= 1024, ++unit;
  return {size, units[unit]};
}

}  // namespace

std::string ForecastCsv(const ForecastResult& result) {
  std::string csv = "hour,start";
  for (const char* variant : kVariantNames) csv += std::string(",") + variant + "_share," + variant + "_share_error";
  for (const char* kind : kKindColumns) csv += std::string(",") + kind + "," + kind + "_error";
  csv += ",packages,packages_error,package_bytes,package_bytes_error,document_bytes,requests,requests_error,not_found,"
         "starts,checks,installers_started,installs,notify_mode,peak\n";
  for (size_t hour = 0; hour < result.hours.size(); ++hour) {
    const ForecastHour& row = result.hours[hour];
    csv += std::to_string(hour) + "," + IsoTime(row.start);
    for (const std::optional<Estimate>& share : row.share) {
      csv += share ? "," + Fixed(share->value, 6) + "," + Fixed(share->error, 6) : std::string(",,");
    }
    for (size_t k = 0; k < kShownKinds; ++k) csv += "," + Fixed(row.requests[k].value, 1) + "," + Fixed(row.requests[k].error, 1);
    csv += "," + Fixed(row.packages.value, 1) + "," + Fixed(row.packages.error, 1) + "," + Fixed(row.packageBytes.value, 0) +
           "," + Fixed(row.packageBytes.error, 0) + "," + Fixed(row.documentBytes.value, 0) + "," +
           Fixed(row.allRequests.value, 1) + "," + Fixed(row.allRequests.error, 1) + "," + Fixed(row.notFound, 1) + "," +
           Fixed(row.starts, 1) + "," + Fixed(row.checks, 1) + "," + Fixed(row.installersStarted, 1) + "," +
           Fixed(row.installs, 1) + "," + Fixed(row.notifyMode, 1) + "," + (hour == result.peakRequestsHour ? "peak" : "") +
           "\n";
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
    row["newVersion"] = Json::object();
    for (size_t v = 0; v < kVariants; ++v) {
      if (group.target[v]) row["newVersion"][kVariantNames[v]] = Dotted(*group.target[v]);
    }
    row["finalShare"] = Json::object();
    for (size_t v = 0; v < kVariants; ++v) {
      if (group.finalShare[v]) row["finalShare"][kVariantNames[v]] = Rounded(*group.finalShare[v], 6);
    }
    json["groups"].push_back(std::move(row));
  }
  json["finalShare"] = Json::object();
  for (size_t v = 0; v < kVariants; ++v) {
    if (result.finalShare[v]) json["finalShare"][kVariantNames[v]] = JsonEstimate(*result.finalShare[v], 6);
  }
  json["peak"] = Json::object();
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

std::string ForecastSvg(const ForecastResult& result) {
  constexpr double kPanelHeight = 230, kGap = 90, kFirstTop = 100;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"" +
      Fixed(kFirstTop + 3 * kPanelHeight + 2 * kGap + 60, 0) +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n<style>.title { font-size: 15px; font-weight: bold; } "
      ".heading { font-size: 18px; font-weight: bold; }</style>\n<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  svg += "<text class=\"heading\" x=\"90\" y=\"32\">Forecast: " + Grouped(static_cast<double>(result.machines)) +
         " machines from " + IsoTime(result.published) + ", " + std::to_string(result.days) + " days</text>\n";
  std::string finals;
  for (size_t v = 0; v < kVariants; ++v) {
    if (!result.finalShare[v]) continue;
    finals += std::string(finals.empty() ? "" : ", ") + kVariantNames[v] + " " + Fixed(result.finalShare[v]->value * 100, 1) +
              "% \xC2\xB1 " + Fixed(result.finalShare[v]->error * 100, 1);
  }
  svg += "<text x=\"90\" y=\"50\">Sample of " + Grouped(static_cast<double>(result.sample)) +
         " simulated machines; 95% intervals shaded.</text>\n<text x=\"90\" y=\"66\">On the new version at the end: " +
         XmlText(finals.empty() ? "-" : finals) + ".</text>\n";

  Panel uptake(svg, result, kFirstTop, kPanelHeight, 1, "Share of machines on the new version", PercentLabel);
  std::vector<std::pair<std::string, const char*>> legend;
  for (size_t v = 0; v < kVariants; ++v) {
    bool any = false;
    for (const ForecastHour& row : result.hours) any = any || row.share[v].has_value();
    if (!any) continue;
    auto value = [&result, v](size_t hour, double& out) {
      if (!result.hours[hour].share[v]) return false;
      out = result.hours[hour].share[v]->value;
      return true;
    };
    uptake.Band(kVariantColours[v], 1,
                [&result, v](size_t hour, double& out) {
                  if (!result.hours[hour].share[v]) return false;
                  out = std::max(0.0, result.hours[hour].share[v]->value - result.hours[hour].share[v]->error);
                  return true;
                },
                [&result, v](size_t hour, double& out) {
                  if (!result.hours[hour].share[v]) return false;
                  out = std::min(1.0, result.hours[hour].share[v]->value + result.hours[hour].share[v]->error);
                  return true;
                });
    uptake.Line(kVariantColours[v], 1, value);
    legend.emplace_back(kVariantNames[v], kVariantColours[v]);
  }
  uptake.Legend(legend);

  double top = 0;
  for (const ForecastHour& row : result.hours) {
    for (size_t k = 0; k < kShownKinds; ++k) top = std::max(top, row.requests[k].value);
    top = std::max(top, row.packages.value);
  }
  Panel requests(svg, result, kFirstTop + kPanelHeight + kGap, kPanelHeight, top, "Requests per hour", CountLabel);
  legend.clear();
  for (size_t k = 0; k < kShownKinds; ++k) {
    requests.Line(kKindColours[k], 0.5, [&result, k](size_t hour, double& out) {
      out = result.hours[hour].requests[k].value;
      return true;
    });
    legend.emplace_back(DocumentKindName(static_cast<DocumentKind>(k)), kKindColours[k]);
  }
  // A machine out of date asks for patch.xml and then its package: dashed, so that
  // both lines show where they are the same.
  requests.Line(kPackageColour, 0.5, [&result](size_t hour, double& out) {
    out = result.hours[hour].packages.value;
    return true;
  }, "6 4");
  legend.emplace_back("packages", kPackageColour);
  requests.Legend(legend);
  if (!result.hours.empty()) {
    const ForecastHour& peak = result.hours[result.peakRequestsHour];
    double highest = peak.packages.value;
    for (size_t k = 0; k < kShownKinds; ++k) highest = std::max(highest, peak.requests[k].value);
    requests.Peak(result.peakRequestsHour, highest,
                  "peak: " + Grouped(peak.allRequests.value) + " requests (documents and packages) in the hour from " +
                      IsoTime(peak.start));
  }

  top = 0;
  for (const ForecastHour& row : result.hours) top = std::max(top, row.packageBytes.value);
  const auto [unit, unitName] = ByteUnit(top);
  const std::string unitText = unitName;
  Panel bytes(svg, result, kFirstTop + 2 * (kPanelHeight + kGap), kPanelHeight, top / unit,
              "Package bytes served per hour", [&unitText](double v) {
                const std::string text = Fixed(v, 1);
                return (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0 ? text.substr(0, text.size() - 2)
                                                                                        : text) +
                       " " + unitText;
              });
  bytes.Line(kPackageColour, 0.5, [&result, unit = unit](size_t hour, double& out) {
    out = result.hours[hour].packageBytes.value / unit;
    return true;
  });
  if (!result.hours.empty() && result.hours[result.peakBytesHour].packageBytes.value > 0) {
    const ForecastHour& peak = result.hours[result.peakBytesHour];
    bytes.Peak(result.peakBytesHour, peak.packageBytes.value / unit,
               "peak: " + Bytes(peak.packageBytes.value) + " in the hour from " + IsoTime(peak.start));
  }
  svg += "</svg>\n";
  return svg;
}

std::string TraceCsv(const ForecastResult& result) {
  auto state = [](const TracedState& s) {
    std::string out = (s.lastUpdateCheck ? std::to_string(*s.lastUpdateCheck) : "") + "," +
                      (s.checkFrequency ? std::to_string(*s.checkFrequency) : "") + "," +
                      (s.updateAttempts ? std::to_string(*s.updateAttempts) : "") + "," + (s.notifyMode ? "1" : "0");
    for (const std::string& version : s.installed) out += "," + version;
    return out;
  };
  std::string csv = "machine,group,machine_guid,start,start_filetime";
  for (const char* when : {"before", "after"}) {
    if (std::string(when) == "after") csv += ",decision,requests,installer";
    csv += std::string(",") + when + "_last_update_check," + when + "_check_frequency," + when + "_update_attempts," +
           when + "_notify";
    for (const char* variant : kVariantNames) csv += std::string(",") + when + "_" + variant;
  }
  csv += "\n";
  for (const TracedStart& start : result.trace) {
    std::string requests;
    for (const std::string& path : start.requests) requests += (requests.empty() ? "" : " ") + path;
    csv += std::to_string(start.machine) + "," + CsvField(start.group) + "," + start.machineGuid + "," +
           IsoTime(start.time) + "," + std::to_string(start.time) + "," + state(start.before) + "," + start.decision +
           "," + CsvField(requests) + "," + start.installer + "," + state(start.after) + "\n";
  }
  return csv;
}

bool WriteForecast(const std::string& folder, const ForecastResult& result, std::string& error) {
  std::error_code code;
  if (fs::exists(fs::symlink_status(folder, code))) {
    if (!fs::is_directory(fs::symlink_status(folder, code))) {
      error = folder + ": exists and is not a folder";
      return false;
    }
    if (!fs::is_empty(folder, code) || code) {
      error = folder + ": is not empty (give a new or empty folder)";
      return false;
    }
  } else if (!fs::create_directories(folder, code) || code) {
    error = folder + ": cannot be created" + (code ? ": " + code.message() : "");
    return false;
  }
  std::vector<std::pair<const char*, std::string>> files = {
      {kForecastCsv, ForecastCsv(result)}, {kForecastJson, ForecastJson(result)}, {kForecastSvg, ForecastSvg(result)}};
  if (!result.trace.empty()) files.emplace_back(kForecastTrace, TraceCsv(result));
  for (const auto& [name, text] : files) {
    const fs::path path = fs::path(folder) / name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
      error = path.string() + ": cannot be written";
      return false;
    }
  }
  return true;
}

}  // namespace Publish
