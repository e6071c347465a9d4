#include "tools/publish/tree_report.h"

#include <cstdint>
#include <vector>

#include "server/player_update.h"
#include "tools/publish/release_description.h"
#include "tools/publish/server_tree.h"

namespace Publish {
namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : PrintableText(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Stands for a client at the bottom of a generation. When that version is the loud version itself,
// buildMinor goes from 1 to 2, so the generation's row does not turn into a second row for the
// loud version.
PlayerVersion Lowest(uint32_t major, const PlayerVersion& loud) {
  PlayerVersion version;
  version.major = major;
  version.buildMinor = 1;
  if (PlayerVersion::Compare(version, loud) == 0) version.buildMinor = 2;
  version.text = std::wstring();
  return version;
}

// Borrows TreeFile's conversion from a wide path to a narrow string, which is why a slash is put
// before the version.
std::string Dotted(const PlayerVersion& version) { return TreeFile(L"/" + version.Dotted()); }

// One line of a channel's table. The label is both the visible heading and the data-client
// attribute.
struct Row {
  std::string label;
  PlayerVersion installed;
};

// What a prediction line says after its head ("Plugin 33.0.0.1 (release): ").
std::string Outcome(const std::string& prediction) {
  const size_t colon = prediction.find("): ");
  return colon == std::string::npos ? prediction : prediction.substr(colon + 3);
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[group >> 18];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string OutcomeClass(const std::string& outcome) {
  if (outcome.rfind("full installer", 0) == 0) return "full";
  if (outcome.rfind("patch", 0) == 0) return "patch";
  return "nothing";
}

}  // namespace

std::string TreeReportHtml(const std::string& treeDir, const LintOptions& options, const std::string& forecastSvg) {
  LintOptions plain = options;
  plain.installed.clear();
  const LintReport tree = LintTree(treeDir, plain);

  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Release report: " +
      Escape(treeDir) +
      "</title>\n<style>\n"
      "body { font-family: sans-serif; margin: 2em; }\n"
      "table { border-collapse: collapse; margin-bottom: 2em; }\n"
      "th, td { border: 1px solid #999; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }\n"
      "td.full { background: #d8f0d8; } td.patch { background: #d8e4f8; } td.nothing { background: #eee; }\n"
      "li.problem { color: #a00; } li.warning { color: #850; }\n"
      "</style>\n</head>\n<body>\n<h1>Release report</h1>\n<p>Tree: <code>" +
      Escape(treeDir) + "</code>; packages checked against " +
      (tree.authority.empty() ? std::string("no authority (framing only)")
                              : "<code>" + Escape(tree.authority) + "</code>") +
      (options.windows8 ? "; clients on Windows 8 and later" : "; clients on Windows 7 and earlier") + ".</p>\n";

  if (tree.currentMajorRead) {
    for (bool beta : {false, true}) {
      const std::string channel = beta ? "beta" : "release";
      const uint32_t major = static_cast<uint32_t>(beta ? tree.majorBeta : tree.major);
      const PlayerVersion& loud = beta ? tree.loudVerBeta : tree.loudVer;
      std::vector<Row> rows = {{"generation " + std::to_string(major), Lowest(major, loud)}};
      if (major >= 2) rows.push_back({"generation " + std::to_string(major - 1) + " (one behind)", Lowest(major - 1, loud)});
      if (!loud.IsZero()) rows.push_back({"at the loud version " + Dotted(loud), loud});
      if (major >= 3) rows.push_back({"generation " + std::to_string(major - 2) + " (two or more behind)", Lowest(major - 2, loud)});

      html += "<h2>" + channel + " channel (generation " + std::to_string(major) + ")</h2>\n<table id=\"" + channel +
              "\" class=\"clients\">\n<thead><tr><th>Client</th><th>Asks for</th>";
      for (PlayerType type : kPlayerTypes) html += std::string("<th>") + PlayerTypeElementName(type) + "</th>";
      html += "</tr></thead>\n<tbody>\n";
      for (const Row& row : rows) {
        const PlayerUpdate record = ClientRecord(PlayerType::Plugin, tree.major, tree.majorBeta, tree.loudVer,
                                                 tree.loudVerBeta, row.installed, beta);
        html += "<tr data-client=\"" + Escape(row.label) + "\"><th>" + Escape(row.label) + " (" +
                Dotted(row.installed) + ")</th><td>/" + Escape(TreeFile(record.VersionXmlPath())) +
                "; when out of date also /" + Escape(TreeFile(record.PatchXmlPath())) + "</td>";
        for (PlayerType type : kPlayerTypes) {
          LintOptions one = plain;
          one.beta = beta;
          InstalledClient client;
          client.type = type;
          client.version = row.installed;
          one.installed = {client};
          const LintReport predicted = LintTree(treeDir, one);
          const std::string outcome = predicted.predictions.empty() ? "nothing" : Outcome(predicted.predictions.front());
          html += "<td class=\"" + OutcomeClass(outcome) + "\" data-variant=\"" + PlayerTypeElementName(type) + "\">" +
                  Escape(outcome) + "</td>";
        }
        html += "</tr>\n";
      }
      html += "</tbody>\n</table>\n";
    }
  }

  if (!forecastSvg.empty()) {
    html += "<h2>Forecast</h2>\n<p><img id=\"forecast\" alt=\"The forecast's uptake and requests per hour\" "
            "src=\"data:image/svg+xml;base64," +
            Base64(forecastSvg) + "\"></p>\n";
  }
  html += "<h2>Problems and warnings</h2>\n<ul id=\"problems\">\n";
  for (const std::string& line : tree.problems) html += "<li class=\"problem\">" + Escape(line) + "</li>\n";
  for (const std::string& line : tree.warnings) html += "<li class=\"warning\">" + Escape(line) + "</li>\n";
  if (tree.problems.empty() && tree.warnings.empty()) html += "<li class=\"none\">none</li>\n";
  html += "</ul>\n</body>\n</html>\n";
  return html;
}

}  // namespace Publish
