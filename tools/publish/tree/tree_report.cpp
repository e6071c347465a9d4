#include "tools/publish/tree/tree_report.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "server/file_digest.h"
#include "server/player_update.h"
#include "tools/publish/description/release_description.h"
#include "tools/publish/tree/server_tree.h"
#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

std::string Escape(const std::string& text) { return XmlText(PrintableText(text)); }

// Escaped, with a line-break opportunity after each "/", so that a server path in a
// narrow column wraps between its folders.
std::string Path(const std::string& text) {
  std::string html;
  for (char c : Escape(text)) html += c == '/' ? std::string("/<wbr>") : std::string(1, c);
  return html;
}

PlayerVersion Lowest(uint32_t major, const PlayerVersion& loud) {
  PlayerVersion version;
  version.major = major;
  version.buildMinor = 1;
  if (PlayerVersion::Compare(version, loud) == 0) version.buildMinor = 2;
  version.text = std::wstring();
  return version;
}

std::string Dotted(const PlayerVersion& version) { return TreeFile(L"/" + version.Dotted()); }

struct Row {
  std::string label;
  PlayerVersion installed;
};

// What a prediction line says after its head ("Plugin 33.0.0.1 (release): ").
std::string Outcome(const std::string& prediction) {
  const size_t colon = prediction.find("): ");
  return colon == std::string::npos ? prediction : prediction.substr(colon + 3);
}

// Of the first outcome, a machine in a staged rollout's ("in the rollout (...): full
// installer ..."): "staged" is added when the cell holds more than one.
std::string OutcomeClass(const std::vector<std::string>& outcomes) {
  std::string first = outcomes.empty() ? "" : outcomes.front();
  if (first.rfind("in the rollout (", 0) == 0) first.erase(0, first.find("): ") + 3);
  const char* kind = first.rfind("full installer", 0) == 0 ? "full"
                     : first.rfind("patch", 0) == 0        ? "patch"
                                                           : "nothing";
  return std::string(kind) + (outcomes.size() > 1 ? " staged" : "");
}

// Every variant offered to part of the machines, with its percentage.
std::string StagedTable(const std::vector<StagedOffer>& staged) {
  std::string html = "<h2>Staged rollouts</h2>\n";
  if (staged.empty()) return html + "<p id=\"staged\">none: every offer is made to every machine.</p>\n";
  html +=
      "<table id=\"staged\">\n<thead><tr><th>Document</th><th>Variant</th><th>Offers</th><th>Rollout</th>"
      "</tr></thead>\n<tbody>\n";
  for (const StagedOffer& offer : staged) {
    const std::string percent = std::to_string(offer.percent) + "%";
    const std::string meaning = offer.percent == 0 ? percent + ": paused, no machine"
                                : offer.percent >= 100
                                    ? percent + ": every machine"
                                    : percent + " of machines (" + std::to_string(100 - offer.percent) + "% held back)";
    html += "<tr data-variant=\"" + std::string(PlayerTypeElementName(offer.type)) + "\"><td><code>" +
            Escape(offer.document) + "</code></td><td>" + PlayerTypeElementName(offer.type) + "</td><td>" +
            Escape(Dotted(offer.version)) + "</td><td>" + meaning + "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

// A digest in a few characters, the whole of it on hover; a value the client cannot
// match says so.
std::string Digest(const std::string& digest) {
  if (digest.empty()) return "<span class=\"missing\">none</span>";
  if (!FileDigest::IsDigestText(digest)) {
    return "<span class=\"missing\" title=\"" + Escape(digest) + "\">not a digest the client matches</span>";
  }
  return "<code class=\"short\" title=\"" + digest + "\">" + digest.substr(0, 12) + "&hellip;</code>";
}

// Every patch offer, the installed files it applies to, and who on 64-bit Windows takes it.
std::string PatchTable(const std::vector<PatchOfferSeen>& patches) {
  std::string html = "<h2>Patch offers</h2>\n";
  if (patches.empty()) return html + "<p id=\"patches\">none: every client that updates gets the full installer.</p>\n";
  html +=
      "<table id=\"patches\">\n<thead><tr><th>Document</th><th>Variant</th><th>Installs</th><th>Package</th>"
      "<th>32-bit player file</th><th>64-bit player file</th><th>Taken by</th></tr></thead>\n<tbody>\n";
  for (const PatchOfferSeen& offer : patches) {
    const bool valid32 = FileDigest::IsDigestText(offer.hash32), valid64 = FileDigest::IsDigestText(offer.hash64);
    const std::string takenBy = !valid32 ? "<span class=\"missing\">no client: hash32 never matches</span>"
                                : valid64
                                    ? "clients whose player files match (on 64-bit Windows both)"
                                    : "32-bit Windows clients whose player file matches; <span class=\"missing\">on "
                                      "64-bit Windows no client (the full installer instead)</span>";
    html += "<tr data-variant=\"" + std::string(PlayerTypeElementName(offer.type)) + "\"><td><code>" +
            Path(offer.document) + "</code></td><td class=\"short\">" + PlayerTypeElementName(offer.type) +
            "</td><td class=\"short\">" + Escape(Dotted(offer.version)) + "</td><td><code>" + Path(offer.package) +
            "</code></td><td>" + Digest(offer.hash32) + "</td><td>" + Digest(offer.hash64) + "</td><td>" + takenBy +
            "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

std::string Authorities(const std::vector<std::string>& authorities) {
  if (authorities.empty()) return "no authority (framing only)";
  std::string html;
  for (size_t i = 0; i < authorities.size(); ++i) {
    html += std::string(i ? " or " : "") + "<code>" + Path(authorities[i]) + "</code>";
  }
  return html;
}

// The manifest's serial, expiry and counts, and how clients take it.
std::string ManifestParagraph(const ManifestStanding& manifest) {
  std::string html = "<h2>Manifest</h2>\n<p id=\"manifest\">";
  if (manifest.verdict == UpdateCycle::ManifestVerdict::Absent) {
    return html + "no manifest: clients that require one refuse the whole tree.</p>\n";
  }
  if (manifest.read) {
    const size_t files = manifest.contents.files.size(), revoked = manifest.contents.revoked.size();
    html += "serial " + std::to_string(manifest.contents.serial) + ", expires " +
            TreeManifest::FormatTime(manifest.contents.expires) + " (UTC); " + std::to_string(files) +
            (files == 1 ? " file" : " files") + " listed, " + std::to_string(revoked) +
            (revoked == 1 ? " revoked certificate" : " revoked certificates");
  }
  if (manifest.verdict != UpdateCycle::ManifestVerdict::Accepted) {
    html += std::string(manifest.read ? "; " : "") +
            "refused by clients, and with it the whole tree: " + Escape(manifest.problem);
  }
  return html + ".</p>\n";
}

// The bytes as base64 (OpenSSL's encoder), for a data: address.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

}  // namespace

std::string TreeReportHtml(const std::string& treeDir, const LintOptions& options, const std::string& forecastSvg) {
  LintOptions plain = options;
  plain.installed.clear();
  plain.machineGuid.clear();
  const LintReport tree = LintTree(treeDir, plain);

  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Release report: " +
      Escape(treeDir) +
      "</title>\n<style>\n"
      // Server paths have no spaces: they break anywhere rather than widen the page
      // past a 1280-pixel window.
      "body { font-family: sans-serif; margin: 2em; overflow-wrap: anywhere; }\n"
      "table { border-collapse: collapse; margin-bottom: 2em; max-width: 100%; }\n"
      "img { max-width: 100%; height: auto; }\n"
      "thead th, .short { white-space: nowrap; }\n"
      ".missing { color: #a00; }\n"
      "th, td { border: 1px solid #999; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }\n"
      "td.full { background: #d8f0d8; } td.patch { background: #d8e4f8; } td.nothing { background: #eee; }\n"
      "td.staged { border-left: 0.4em solid #c90; }\n"
      "li.problem { color: #a00; } li.warning { color: #850; }\n"
      "</style>\n</head>\n<body>\n<h1>Release report</h1>\n<p>Tree: <code>" +
      Path(treeDir) + "</code>; packages checked against " + Authorities(tree.authorities) +
      (options.windows8 ? "; clients on Windows 8 and later" : "; clients on Windows 7 and earlier") + ".</p>\n" +
      ManifestParagraph(tree.manifest);

  if (tree.currentMajorRead) {
    for (bool beta : {false, true}) {
      const std::string channel = beta ? "beta" : "release";
      const uint32_t major = static_cast<uint32_t>(beta ? tree.majorBeta : tree.major);
      const PlayerVersion& loud = beta ? tree.loudVerBeta : tree.loudVer;
      std::vector<Row> rows = {{"generation " + std::to_string(major), Lowest(major, loud)}};
      if (major >= 2)
        rows.push_back({"generation " + std::to_string(major - 1) + " (one behind)", Lowest(major - 1, loud)});
      if (!loud.IsZero()) rows.push_back({"at the loud version " + Dotted(loud), loud});
      if (major >= 3)
        rows.push_back({"generation " + std::to_string(major - 2) + " (two or more behind)", Lowest(major - 2, loud)});

      html += "<h2>" + channel + " channel (generation " + std::to_string(major) + ")</h2>\n<table id=\"" + channel +
              "\" class=\"clients\">\n<thead><tr><th>Client</th><th>Asks for</th>";
      for (PlayerType type : kPlayerTypes) html += std::string("<th>") + PlayerTypeElementName(type) + "</th>";
      html += "</tr></thead>\n<tbody>\n";
      for (const Row& row : rows) {
        const PlayerUpdate record = ClientRecord(PlayerType::Plugin, tree.major, tree.majorBeta, tree.loudVer,
                                                 tree.loudVerBeta, row.installed, beta);
        html += "<tr data-client=\"" + Escape(row.label) + "\"><th>" + Escape(row.label) + " (" +
                Dotted(row.installed) + ")</th><td>/" + Path(TreeFile(record.VersionXmlPath())) +
                "; when out of date also /" + Path(TreeFile(record.PatchXmlPath())) + "</td>";
        for (PlayerType type : kPlayerTypes) {
          LintOptions one = plain;
          one.beta = beta;
          InstalledClient client;
          client.type = type;
          client.version = row.installed;
          one.installed = {client};
          const LintReport predicted = LintTree(treeDir, one);
          // A staged offer: the machines in its rollout, then those held back.
          std::vector<std::string> outcomes;
          for (const std::string& line : predicted.predictions) outcomes.push_back(Outcome(line));
          if (outcomes.empty()) outcomes.push_back("nothing");
          html += "<td class=\"" + OutcomeClass(outcomes) + "\" data-variant=\"" + PlayerTypeElementName(type) + "\">";
          for (size_t i = 0; i < outcomes.size(); ++i) html += (i ? "<br>" : "") + Path(outcomes[i]);
          html += "</td>";
        }
        html += "</tr>\n";
      }
      html += "</tbody>\n</table>\n";
    }
  }

  if (tree.currentMajorRead) html += StagedTable(tree.staged) + PatchTable(tree.patches);
  if (!forecastSvg.empty()) {
    html +=
        "<h2>Forecast</h2>\n<p><img id=\"forecast\" alt=\"The forecast's uptake and requests per hour\" "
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
