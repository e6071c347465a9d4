// pluvo-publish: makes a release's authorities, signs installer packages, builds the
// update server's tree from a release description with its signed manifest, signs the
// manifest anew (refresh, revoke), checks a tree with the service's own rules and
// reports on it. Standard output carries results (the signer, lint's
// predictions, the files made); standard error one line per problem or warning; exit
// code 1 on any problem, 2 on a usage error. This file reads the command line and
// wires the commands to the libraries of the folders beside it.
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "build_config.h"

#include "tools/publish/description/release_description.h"
#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_output.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_summary.h"
#include "tools/publish/forecast/forecast_tree.h"
#include "tools/publish/signing/package_signing.h"
#include "tools/publish/signing/release_pki.h"
#include "tools/publish/text/text_escape.h"
#include "tools/publish/tree/lint_arguments.h"
#include "tools/publish/tree/lint_json.h"
#include "tools/publish/tree/manifest_publishing.h"
#include "tools/publish/tree/tree_builder.h"
#include "tools/publish/tree/tree_lint.h"
#include "tools/publish/tree/tree_pause.h"
#include "tools/publish/tree/tree_report.h"

namespace {

// Every line printed is one line of printable text: messages quote file names, document
// text and description values.
int Fail(const std::string& message) {
  // The exit code is returned rather than used to exit here, so that a command can report and
  // leave in one statement.
  std::fprintf(stderr, "pluvo-publish: %s\n", Publish::PrintableText(message).c_str());
  return 1;
}

// A usage error: the word at fault and what is expected, exit code 2.
int Usage(const std::string& message) {
  std::fprintf(stderr, "pluvo-publish: %s\n", Publish::PrintableText(message).c_str());
  return 2;
}

// Results go through here to standard output. Only lint's JSON is printed without it, since that
// has its own escaping of text to keep.
void Say(const std::string& line) { std::printf("%s\n", Publish::PrintableText(line).c_str()); }

// An input file: it must exist, be a file and open for reading; the message says which
// of these fails. Empty when it is readable.
std::string ReadableFile(const std::string& path) {
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code) {
    if (code == std::errc::no_such_file_or_directory) return path + ": does not exist";
    return path + ": cannot be examined: " + code.message();
  }
  if (std::filesystem::is_directory(status)) return path + ": is a folder, not a file";
  // A stream that fails to open does not have to set errno, so it is cleared first: a value left
  // from an earlier call would name the wrong reason, and 0 afterwards means no reason is added.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be read" + (errno ? ": " + std::string(std::strerror(errno)) : "");
  return "";
}

// CLI11 takes an empty string as acceptance and anything else as the message of a parse error. A
// missing input file named in an option therefore ends with exit code 2, like other usage errors,
// before any command runs.
const CLI::Validator kReadableFile(ReadableFile, "FILE", "ReadableFile");

// Goes from the cheap checks to the costly ones and writes last: the installer is read and
// examined, the output's place is checked, then the package is signed, verified in memory and only
// then stored. A failure before the write leaves nothing at the output path.
int Sign(const std::string& cert, const std::string& key, const std::string& chain, const std::string& ca,
         const std::string& input, const std::string& output, bool force) {
  Publish::Bytes content, package;
  std::string error;
  if (!Publish::ReadFileBytes(input, content, error)) return Fail(error);
  if (content.empty()) return Fail(input + ": is empty");
  if (!Publish::IsWindowsExecutable(content)) {
    return Fail(input +
                ": not a Windows program (no MZ header with a PE signature): the service starts a "
                "package's content as the installer");
  }
  std::error_code code;
  // symlink_status does not follow a link, so a link whose target is gone still counts as
  // something that exists. Any answer but "not found" stops the command, and this comes before
  // signing so that no key is used in vain.
  if (!force && std::filesystem::symlink_status(output, code).type() != std::filesystem::file_type::not_found) {
    return Fail(output + ": exists (give --force to replace it)");
  }
  if (!Publish::SignPackage(cert, key, chain, content, package, error)) return Fail(error);
  // What the service checks, under the authority it will trust: a package that can never
  // verify is not written.
  Publish::Bytes signedContent;
  if (!Publish::VerifyPackage(package, ca, signedContent, error)) {
    // The hint about the chain is added only when none was given: a signer issued by an
    // intermediate cannot be linked to the authority without that intermediate's certificate.
    return Fail("the package would not verify under " + ca + ": " + error +
                (chain.empty() ? " (no --chain given: is the signer issued directly by the authority?)" : ""));
  }
  if (!Publish::WriteFileBytes(output, package, error)) return Fail(error);
  std::string signer;
  // The package is written by now, so a signer that cannot be described costs only this line and
  // not the exit code.
  if (Publish::DescribeCertificateFile(cert, signer, error)) Say("signer: " + signer);
  return 0;
}

// Seconds since 1970 in UTC, the unit in which the manifest's expiry is held and from which its
// default serial is taken.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Handles both kinds of signed file, told apart by content and not by file name. In either case
// the signer is printed before the verdict is acted on, so that a refused file still shows who
// signed it.
int Verify(const std::vector<std::string>& cas, const std::string& input) {
  Publish::Bytes message, content;
  std::string error, signer;
  if (!Publish::ReadFileBytes(input, message, error)) return Fail(error);
  if (Publish::IsManifestMessage(message)) {
    const Publish::ManifestReading reading = Publish::ReadManifest(message, cas, Now());
    if (!reading.signer.empty()) Say("signer: " + reading.signer);
    // An expired manifest could still be read, so its summary is printed too, which shows when it
    // ran out. It fails all the same just below, where only Accepted gives exit code 0.
    if (reading.verdict == UpdateCycle::ManifestVerdict::Accepted ||
        reading.verdict == UpdateCycle::ManifestVerdict::Expired) {
      Say("manifest: " + Publish::ManifestSummary(reading.contents));
    }
    if (reading.verdict != UpdateCycle::ManifestVerdict::Accepted) return Fail(input + ": " + reading.problem);
    return 0;
  }
  // The outcome is kept instead of returned at once, so that the signer can be named for a package
  // that does not verify.
  const bool good = Publish::VerifyMessage(message, cas, Publish::Verification{}, content, error);
  std::string unnamed;
  if (Publish::DescribePackageSigner(message, signer, unnamed)) Say("signer: " + signer);
  if (!good) return Fail(input + ": " + error);
  return 0;
}

// The manifest options of build, refresh and revoke as given on the command line.
struct ManifestArguments {
  Publish::ManifestSigner signer;
  // Texts as typed, with empty meaning that the option was not given. They are parsed by
  // ReadManifestArguments, so that a malformed one gets a message naming the option.
  std::string expires;
  std::string serial;
  std::vector<std::string> revokedCerts;
  std::vector<std::string> revokedDigests;
};

// Reads expires, serial and the revoked certificates; a usage error's exit code (2) when
// one is malformed, 1 when a certificate cannot be read, 0 when all were read.
int ReadManifestArguments(const ManifestArguments& given, const char* certOption, const char* digestOption,
                          std::optional<int64_t>& expires, std::optional<uint64_t>& serial,
                          std::set<Sha256::Digest>& revoked) {
  // Options that were not given leave expires and serial empty, and the caller decides what that
  // means: Build fills in values from the clock, Renew and Pause pass the gap on to the renewal.
  if (!given.expires.empty()) {
    int64_t seconds = 0;
    if (!TreeManifest::ParseTime(given.expires, seconds)) {
      return Usage("--expires " + given.expires + ": expected a time in UTC as YYYY-MM-DDTHH:MM:SSZ, such as " +
                   "2027-01-09T02:40:00Z");
    }
    expires = seconds;
  }
  if (!given.serial.empty()) {
    uint64_t number = 0;
    if (!Publish::ParseSerial(given.serial, number)) {
      return Usage("--serial " + given.serial + ": expected a whole number from 1 to " +
                   std::to_string(TreeManifest::kMaxSerial) + " without sign or leading zero");
    }
    serial = number;
  }
  // The texts are all checked before the first certificate file is opened, so a typing mistake is
  // reported as a usage error (2) even when a file is unreadable as well.
  for (const std::string& hex : given.revokedDigests) {
    Sha256::Digest digest{};
    if (!Sha256::ParseHex(hex, digest)) {
      return Usage(std::string(digestOption) + " " + hex +
                   ": a certificate's SHA-256 is 64 lower-case hexadecimal "
                   "characters, as sha256sum prints it");
    }
    revoked.insert(digest);
  }
  // These go into the same set as the digests above, so a certificate given both as a file and by
  // its SHA-256 is listed once. The option's name comes from the caller, because build calls it
  // --revoked-cert and revoke calls it --cert.
  for (const std::string& path : given.revokedCerts) {
    Sha256::Digest digest{};
    std::string error;
    if (!Publish::CertificateSha256(path, digest, error)) return Fail(std::string(certOption) + " " + error);
    revoked.insert(digest);
  }
  return 0;
}

// Checks the command line completely, then reads the description, then builds. The time given with
// --at only chooses the steps of rollout schedules; the manifest's serial and expiry follow the
// real clock even when --at names another day.
int Build(const std::string& descriptionPath, const std::string& treeDir, const std::string& ca,
          const ManifestArguments& manifestArguments, const std::optional<std::string>& atText) {
  int64_t at = Now();
  if (atText && !TreeManifest::ParseTime(*atText, at)) {
    return Usage("--at " + *atText + ": expected a time in UTC as YYYY-MM-DDTHH:MM:SSZ, such as 2027-03-03T09:00:00Z");
  }
  const bool signs = !manifestArguments.signer.cert.empty();
  // True when exactly one of the two was given: with a certificate and no key the left side is
  // true and the right side false. With neither, the tree is built without a manifest.
  if (signs != !manifestArguments.signer.key.empty()) {
    return Usage("--manifest-cert and --manifest-key go together: the manifest signer's certificate and its key");
  }
  // Without a signer these options would have no effect. Refusing them keeps someone who asked for
  // a revocation or an expiry from taking an unsigned tree for one that carries it.
  if (!signs && (!manifestArguments.signer.chain.empty() || !manifestArguments.expires.empty() ||
                 !manifestArguments.serial.empty() || !manifestArguments.revokedCerts.empty() ||
                 !manifestArguments.revokedDigests.empty())) {
    return Usage(
        "--manifest-chain, --expires, --serial, --revoked-cert and --revoked-sha256 are the manifest's: "
        "give them with --manifest-cert and --manifest-key");
  }
  Publish::BuildManifest manifest;
  if (signs) {
    std::optional<int64_t> expires;
    std::optional<uint64_t> serial;
    if (const int code = ReadManifestArguments(manifestArguments, "--revoked-cert", "--revoked-sha256", expires, serial,
                                               manifest.revoked)) {
      return code;
    }
    // One reading of the clock serves the serial, the expiry and the check below, so they cannot
    // disagree by a second. Signed at 1800000000 without --serial, the manifest gets the serial
    // 1800000000, and a build made later gets a higher one.
    const int64_t now = Now();
    manifest.signer = manifestArguments.signer;
    manifest.serial = serial.value_or(static_cast<uint64_t>(now));
    manifest.expires = expires.value_or(now + Publish::kDefaultManifestSeconds);
    // An expiry equal to the signing time is refused too, since such a manifest would be of no use
    // from the start. The message can quote --expires because the default lies after now.
    if (manifest.expires <= now) {
      return Fail("--expires " + manifestArguments.expires + ": not after the signing time " +
                  TreeManifest::FormatTime(now));
    }
  }
  Publish::Bytes bytes;
  std::string error;
  if (!Publish::ReadFileBytes(descriptionPath, bytes, error)) return Fail(error);
  Publish::ReleaseDescription description;
  if (!Publish::ReadReleaseDescription(std::string(bytes.begin(), bytes.end()), description, error)) {
    return Fail(descriptionPath + ": " + error);
  }
  // The description's folder is handed on as the base folder. A bare name such as release.toml has
  // an empty parent path, which is passed as "." below.
  const std::string baseDir = std::filesystem::path(descriptionPath).parent_path().string();
  // A null manifest means that none is written. The description's path is put before the error,
  // because the text from the library does not have to name it.
  if (!Publish::BuildTree(description, baseDir.empty() ? "." : baseDir, treeDir, ca, signs ? &manifest : nullptr, at,
                          error)) {
    return Fail(descriptionPath + ": " + error);
  }
  // Uses the same time as the build above, so the step reported for each scheduled variant is the
  // one written. With two calls of Now() a step could begin in between.
  for (const std::string& line : Publish::ScheduleStandings(description, at)) Say(line);
  return 0;
}

// refresh and revoke: the tree's manifest signed anew.
int Renew(const std::string& treeDir, const std::vector<std::string>& cas, const ManifestArguments& given) {
  // The two commands differ only in the revoked certificates: refresh has no options for them, so
  // its set stays empty and the renewal adds none.
  Publish::ManifestRenewal renewal;
  renewal.signer = given.signer;
  renewal.caPaths = cas;
  if (const int code =
          ReadManifestArguments(given, "--cert", "--sha256", renewal.expires, renewal.serial, renewal.revoke)) {
    return code;
  }
  // Taken once, after the arguments have been read, and used as the signing time for the whole
  // renewal.
  renewal.now = Now();
  TreeManifest::Contents written;
  std::vector<std::string> warnings;
  std::string error;
  if (!Publish::RenewTreeManifest(treeDir, renewal, written, warnings, error)) return Fail(error);
  Say("manifest: " + Publish::ManifestSummary(written));
  // Warnings do not change the exit code: the new manifest is in place at this point, and a timer
  // that runs the command should see it succeed.
  for (const std::string& line : warnings) {
    std::fprintf(stderr, "warning: %s\n", Publish::PrintableText(line).c_str());
  }
  return 0;
}

// pause: the variant's offer set to 0% in a built tree, its manifest signed anew when it
// has one.
int Pause(const std::string& treeDir, const std::string& variant, const std::vector<std::string>& cas,
          const ManifestArguments& given) {
  std::optional<PlayerType> type;
  // Compared exactly, so "plugin" is not taken for Plugin. Offering the names from kPlayerTypes
  // keeps the command in step with the element names used in the documents.
  for (PlayerType candidate : kPlayerTypes) {
    if (variant == PlayerTypeElementName(candidate)) type = candidate;
  }
  if (!type) return Usage("VARIANT " + variant + ": expected ActiveX, Plugin or Pepper");
  // The same pairing rule as in Build: both options or neither. Whether the tree needs them is not
  // known here; that shows only when the tree itself is opened.
  const bool signs = !given.signer.cert.empty();
  if (signs != !given.signer.key.empty()) {
    return Usage("--manifest-cert and --manifest-key go together: the manifest signer's certificate and its key");
  }
  // --ca is refused as well, unlike in Build, where it also serves to verify the packages: here it
  // is used for nothing but the manifest.
  if (!signs && (!given.signer.chain.empty() || !given.expires.empty() || !given.serial.empty() || !cas.empty())) {
    return Usage(
        "--manifest-chain, --expires, --serial and --ca are the manifest's: give them with --manifest-cert "
        "and --manifest-key");
  }
  // Filled in even when nothing is to be signed, in which case it is not passed on. The pause
  // command has no options for revoked certificates, so the set stays empty and the option names
  // given below do not show up in a message.
  Publish::ManifestRenewal renewal;
  renewal.signer = given.signer;
  renewal.caPaths = cas;
  if (const int code =
          ReadManifestArguments(given, "--cert", "--sha256", renewal.expires, renewal.serial, renewal.revoke)) {
    return code;
  }
  renewal.now = Now();
  Publish::PauseOutcome outcome;
  std::string error;
  if (!Publish::PauseVariant(treeDir, *type, signs ? &renewal : nullptr, outcome, error)) return Fail(error);
  for (const std::string& path : outcome.paused) Say(path + ": " + variant + " paused (rollout 0%)");
  // Pausing twice is no error: documents that already stood at 0% are listed apart and the exit
  // code is still 0, so the command can be repeated.
  for (const std::string& path : outcome.already) Say(path + ": " + variant + " was paused already (rollout 0%)");
  if (outcome.manifest) Say("manifest: " + Publish::ManifestSummary(*outcome.manifest));
  return 0;
}

// The files are listed only after all of them were made; the list is derived from the request, not
// read from the folder.
int Pki(const Publish::PkiRequest& request) {
  std::string error;
  if (!Publish::MakeReleasePki(request, error)) return Fail(error);
  for (const Publish::PkiFile& file : Publish::PkiFiles(request)) Say(file.path + ": " + file.what);
  return 0;
}

// Writes a page about the tree, whatever its state: problems found in the tree appear on the page
// and do not change the exit code, which tells only whether the page was written. Use lint where a
// script needs the verdict.
int Report(const std::string& treeDir, const std::vector<std::string>& cas, bool windows8, const std::string& output,
           bool force, const std::string& forecast) {
  std::error_code code;
  // The same rule as in Sign, and placed first so that a refusal comes before the tree is examined
  // and its packages are verified.
  if (!force && std::filesystem::symlink_status(output, code).type() != std::filesystem::file_type::not_found) {
    return Fail(output + ": exists (give --force to replace it)");
  }
  // Stays empty when no forecast was given, and the page is then made without a picture.
  std::string forecastSvg;
  if (!forecast.empty()) {
    const std::string picture = (std::filesystem::path(forecast) / Publish::kForecastSvg).string();
    Publish::Bytes svg;
    std::string error;
    if (!std::filesystem::is_regular_file(picture, code)) {
      return Fail(forecast + ": holds no " + Publish::kForecastSvg + " (pluvo-publish forecast -o FOLDER writes it)");
    }
    if (!Publish::ReadFileBytes(picture, svg, error)) return Fail(error);
    // 16u << 20 is 16777216 bytes; a picture of exactly that size still passes. The limit keeps
    // the page, which takes in the picture's text, to a sensible size.
    if (svg.size() > (16u << 20)) return Fail(picture + ": larger than 16 MiB: not a forecast's picture");
    forecastSvg.assign(svg.begin(), svg.end());
  }
  Publish::LintOptions options;
  options.caPaths = cas;
  options.windows8 = windows8;
  const std::string html = Publish::TreeReportHtml(treeDir, options, forecastSvg);
  std::string error;
  if (!Publish::WriteFileBytes(output, Publish::Bytes(html.begin(), html.end()), error)) return Fail(error);
  return 0;
}

// Reads the fleet and the tree, applies the fleet's fixed rollouts, simulates, and writes the
// output folder at the end. The summary is printed only after the files were written, so its last
// line, which names the folder, holds when it appears.
int Forecast(const std::string& treeDir, const std::string& fleetPath, const Publish::ForecastOptions& options,
             const std::string& output) {
  Publish::Bytes bytes;
  std::string error;
  if (!Publish::ReadFileBytes(fleetPath, bytes, error)) return Fail(error);
  Publish::Fleet fleet;
  if (!Publish::ReadFleet(std::string(bytes.begin(), bytes.end()), fleet, error)) return Fail(fleetPath + ": " + error);
  Publish::ServedTree tree;
  if (!tree.Load(treeDir, error)) return Fail(error);
  // This has to come before RunForecast, which takes the tree as it stands. A variant without a
  // fixed percentage keeps what its version.xml says, while one with 0 is overridden, since the
  // test is for a value being present and not for its size.
  for (PlayerType type : kPlayerTypes) {
    const std::optional<uint32_t>& percent = fleet.rollout[Publish::VariantIndex(type)];
    if (percent && !tree.OverrideRollout(type, *percent, error)) return Fail(fleetPath + ": rollout: " + error);
  }
  // A steady clock, so that a change of the system's time during a long run cannot distort the
  // duration. Reading the inputs and writing the files are not counted.
  const auto began = std::chrono::steady_clock::now();
  Publish::ForecastResult result;
  if (!Publish::RunForecast(fleet, tree, options, result, error)) return Fail(treeDir + ": " + error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The picture marks the rollouts' ceilings, and each step of a schedule from its time.
  Publish::ForecastMarks marks = Publish::RolloutMarks(fleet, tree, result);
  // A step carries the variant's index and AddRolloutStep wants its type, so the type is found by
  // comparing indices. Without a schedule there are no steps, and the marks stay those of
  // RolloutMarks.
  for (const Publish::ForecastRolloutStep& step : result.rolloutSteps) {
    for (PlayerType type : kPlayerTypes) {
      if (Publish::VariantIndex(type) == step.variant)
        Publish::AddRolloutStep(marks, fleet, result, type, step.time, step.percent);
    }
  }
  if (!Publish::WriteForecast(output, result, error, marks)) return Fail(error);

  for (const std::string& line : Publish::ForecastSummary(result, seconds, output)) Say(line);
  return 0;
}

// Predictions, warnings and problems come from one report, and only problems decide the exit code:
// a tree with warnings alone gives 0. Arguments that cannot be read end with 2 before the tree is
// examined.
int Lint(const std::string& treeDir, const Publish::LintArguments& arguments, bool beta, bool windows8,
         const std::vector<std::string>& cas, bool json) {
  Publish::LintOptions options;
  options.beta = beta;
  options.windows8 = windows8;
  options.caPaths = cas;
  std::string usage;
  if (!Publish::ReadLintArguments(arguments, options, usage)) return Usage(usage);
  const Publish::LintReport report = Publish::LintTree(treeDir, options);
  // With --json everything is in the one object on standard output, warnings and problems
  // included, so nothing is repeated on standard error. The exit code follows the same rule as for
  // text, so a script may use either.
  if (json) {
    std::printf("%s\n", Publish::LintJson(treeDir, report).c_str());
    return report.problems.empty() ? 0 : 1;
  }
  for (const std::string& line : report.predictions) Say(line);
  // Sent to standard error, so that standard output holds only predictions and can be piped on.
  for (const std::string& line : report.warnings) {
    std::fprintf(stderr, "warning: %s\n", Publish::PrintableText(line).c_str());
  }
  for (const std::string& line : report.problems) {
    std::fprintf(stderr, "problem: %s\n", Publish::PrintableText(line).c_str());
  }
  return report.problems.empty() ? 0 : 1;
}

}  // namespace

// Declares the options of all commands, parses once, then runs the one command chosen. CLI11
// writes the parsed values through references into the local variables declared beside each
// command, so these have to stay alive, and at the same place, until the command has run.
int main(int argc, char** argv) {
  CLI::App app{
      "Publishes Pluvo Player releases for the update service: signs packages, builds and checks the "
      "update server's tree"};
  // Exactly one command has to be given. The end of main relies on this: when none of the other
  // commands was chosen, it must be lint.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pluvo-publish ") + PLUVO_VERSION_TEXT);

  std::string cert, key, chain, signCa, input, output;
  bool force = false;
  CLI::App* sign = app.add_subcommand("sign", "Sign an installer into a package the service accepts");
  sign->add_option("--cert", cert, "Signer's certificate (PEM)")->required()->check(kReadableFile);
  sign->add_option("--key", key, "Signer's private key (PEM)")->required()->check(kReadableFile);
  sign->add_option("--chain", chain, "Intermediate certificates to carry (PEM), from the signer's issuer up")
      ->check(kReadableFile);
  // The authority goes into no part of the package; it is asked for so that Sign can test its
  // result against what the service will hold.
  sign->add_option("--ca", signCa,
                   "The authority built into the service (DER or PEM): the package must verify under it")
      ->required()
      ->check(kReadableFile);
  sign->add_option("installer", input, "Installer to sign (a Windows program)")->required()->check(kReadableFile);
  sign->add_option("-o,--output", output, "Package to write")->required();
  sign->add_flag("--force", force, "Replace an existing package");

  // A vector makes the option repeatable. Required here means at least one authority, and the
  // whole list is passed on as the set to verify against.
  std::vector<std::string> verifyCas;
  std::string package;
  CLI::App* verify = app.add_subcommand("verify", "Check a package or a tree's manifest by the service's rules");
  verify
      ->add_option("--ca", verifyCas,
                   "The service's certificate authority (DER or PEM; repeatable: a build may trust several)")
      ->required()
      ->check(kReadableFile);
  verify
      ->add_option("file", package,
                   "Package to check, or a manifest (manifest.p7m): then its signer is held to the manifest signer's "
                   "rules and its serial, expiry and counts are printed")
      ->required()
      ->check(kReadableFile);

  std::string description, tree, buildCa;
  CLI::App* build = app.add_subcommand("build", "Write the update server's tree from a release description");
  build->footer(
      "A variant's optional rollout = P (a whole percent, 0 to 100) offers its version to P% of the machines "
      "only: version.xml then gives that variant rollout=\"P\". Without it, every machine is offered the "
      "version, and the documents are as before. rollout = [{ from = 2027-03-02T09:00:00Z, percent = 1 }, "
      "{ from = 2027-03-03T09:00:00Z, percent = 10 }] ramps it: the step in force at --at is written (0 "
      "before the first step), and one line per scheduled variant says which.\n\nWith --manifest-cert "
      "and --manifest-key the tree also gets its signed manifest, " +
      std::string(TreeManifest::kPathText) +
      ": every other file of the tree with its size and SHA-256, a serial, an expiry and the revoked "
      "certificates, signed by the manifest signer (which must verify under --ca as a manifest signer). "
      "Without them no manifest is written.");
  build->add_option("description", description, "Release description (TOML)")->required()->check(kReadableFile);
  build
      ->add_option("--ca", buildCa,
                   "The authority built into the service (DER or PEM): every package must verify under it; recorded "
                   "in the tree for lint")
      ->required()
      ->check(kReadableFile);
  build->add_option("-o,--output", tree, "Tree to write (must not exist or be empty)")->required();
  // Optional, so that an option not given can be told from one given with an empty text: the first
  // means now, the second is refused as a malformed time.
  std::optional<std::string> buildAt;
  build->add_option("--at", buildAt,
                    "The time to write the rollout schedules' steps for, UTC, as 2027-03-03T09:00:00Z (default: now)");
  ManifestArguments buildManifest;
  // Shared by build, refresh, revoke and pause, so that the signer's options have the same names
  // and checks in all four. It binds to the ManifestArguments passed by reference, so each command
  // needs an object of its own that outlives the parsing.
  const auto manifestSigner = [](CLI::App* command, ManifestArguments& arguments, bool required) {
    CLI::Option* cert =
        command->add_option("--manifest-cert", arguments.signer.cert, "The manifest signer's certificate (PEM)")
            ->check(kReadableFile);
    CLI::Option* key =
        command->add_option("--manifest-key", arguments.signer.key, "The manifest signer's private key (PEM)")
            ->check(kReadableFile);
    // Required where signing is the command's whole purpose. Where it is not, the parser accepts
    // one option without the other, and Build and Pause check the pair themselves.
    if (required) {
      cert->required();
      key->required();
    }
    command
        ->add_option("--manifest-chain", arguments.signer.chain,
                     "Intermediates of the manifest signer to carry (PEM), from its issuer up")
        ->check(kReadableFile);
    // No check is attached here or to --serial: the text is kept as typed and
    // ReadManifestArguments judges it, with a message that shows the expected form.
    command->add_option("--expires", arguments.expires,
                        "The manifest's expiry, UTC, as 2027-01-09T02:40:00Z (default: seven days from now)");
    command->add_option("--serial", arguments.serial,
                        "The manifest's serial, 1 to 9223372036854775807 (default: the signing time in seconds since "
                        "1970" +
                            std::string(required ? ", and above the current serial)" : ")"));
  };
  // Not required, because a tree may be built without a manifest.
  manifestSigner(build, buildManifest, false);
  build
      ->add_option("--revoked-cert", buildManifest.revokedCerts,
                   "A certificate (PEM or DER) the manifest lists as revoked (repeatable)")
      ->check(kReadableFile);
  build->add_option("--revoked-sha256", buildManifest.revokedDigests,
                    "The SHA-256 of a certificate's DER the manifest lists as revoked (repeatable)");

  std::string lintTree;
  std::vector<std::string> lintCas;
  // Collects the raw texts of --installed, --digests, --policy and --machine-guid;
  // ReadLintArguments turns them into options, so that their errors are found together and outside
  // the parser.
  Publish::LintArguments lintArguments;
  bool beta = false, windows8 = false, json = false;
  CLI::App* lint = app.add_subcommand("lint", "Check a tree as the service reads it and predict what clients do");
  lint->add_option("tree", lintTree, "Tree to check")->required()->check(CLI::ExistingDirectory);
  lint->add_option("--installed", lintArguments.installed,
                   "An installed variant to predict, VARIANT=VERSION (repeatable)");
  lint->add_option("--digests", lintArguments.digests,
                   "Installed player files' SHA-256 of a variant, VARIANT=HASH32[,HASH64]");
  lint->add_flag("--beta", beta, "The installed variants follow the beta channel");
  lint->add_flag("--windows8", windows8,
                 "The clients run Windows 8 or later, where ActiveX is not updated (default: Windows 7 or earlier)");
  // Without it the list stays empty, which leaves the choice of authority to the check itself: the
  // one recorded in the tree by build.
  lint->add_option("--ca", lintCas,
                   "Verify packages and the manifest against this certificate authority (DER or PEM; repeatable; "
                   "default: the one build recorded)")
      ->check(kReadableFile);
  lint->add_flag("--json", json, "One JSON object on standard output: predictions, problems, warnings");
  lint->add_option("--policy", lintArguments.policy,
                   "A Group Policy value of the machine, NAME=VALUE (repeatable): AutoUpdateMode, CheckFrequencyDays, "
                   "TargetVersionPrefix_VARIANT, RollbackToTarget_VARIANT");
  lint->add_option("--machine-guid", lintArguments.machineGuid,
                   "The machine's MachineGuid (HKLM\\SOFTWARE\\Microsoft\\Cryptography), to predict its place in "
                   "staged rollouts exactly");
  lint->footer(
      "An offer staged to P% of the machines (version.xml rollout) that a client would take is predicted "
      "both ways: \"in the rollout (P% of machines): ...\" and \"held back (100-P% of machines): nothing "
      "this check: ...\". With --machine-guid, one line with the machine's number (0 to 99; in the rollout "
      "when below P). A 0% rollout (a paused offer) offers the version to no machine: \"nothing: "
      "paused (rollout 0%)\" for every machine, and a warning.\n\nThe manifest: missing "
      "is a warning (clients that require one do not update); a signature or chain that fails, content that "
      "is no manifest, an expired one, a file of the tree not listed or not as listed, a listed file "
      "missing, and a package whose chain holds a revoked certificate are problems; expiring within 48 "
      "hours is a warning. A manifest the client refuses makes it refuse the whole tree: every prediction "
      "is then nothing.\n\nGroup Policy (--policy NAME=VALUE, as below HKLM\\SOFTWARE\\Policies\\Velmo\\"
      "PluvoPlayerUpdate): a decimal VALUE of AutoUpdateMode, CheckFrequencyDays or RollbackToTarget_VARIANT is "
      "a REG_DWORD, any other VALUE a REG_SZ, and the service's own reader takes them: a value it ignores (wrong "
      "type, out of range, an empty or malformed prefix) is a warning naming it. AutoUpdateMode 1 (notify) or 2 "
      "(disabled): every prediction is \"nothing: ... the service does not check\". A TargetVersionPrefix_VARIANT "
      "(such as 11.2, whole numbers) makes the client read its generation's directory, named in the prediction's "
      "head, and take only offers under it: \"nothing: held by the target prefix 11.2 (offer 11.3.0.1)\". Installed "
      "above it, the client stays (\"nothing: above the target prefix ..., rollback off\") unless "
      "RollbackToTarget_VARIANT is 1: \"rollback by policy to 11.2.202.233: full installer ...\".");

  std::string reportTree, reportOutput, reportForecast;
  std::vector<std::string> reportCas;
  bool reportWindows8 = false, reportForce = false;
  CLI::App* report = app.add_subcommand(
      "report",
      "Write one HTML page: what each client generation gets per variant (both ways for a staged rollout), the staged "
      "rollouts, the manifest (serial, expiry, files listed, revoked certificates) and the tree's problems");
  report->add_option("tree", reportTree, "Tree to report on")->required()->check(CLI::ExistingDirectory);
  report->add_option("-o,--output", reportOutput, "HTML file to write")->required();
  report
      ->add_option("--ca", reportCas,
                   "Verify packages and the manifest against this authority (repeatable; default: the one build "
                   "recorded)")
      ->check(kReadableFile);
  report->add_flag("--windows8", reportWindows8, "For clients on Windows 8 and later");
  report->add_flag("--force", reportForce, "Replace an existing file");
  // Takes the folder that the forecast command wrote, not the picture. The parser only checks that
  // the folder exists; Report looks for the picture inside it.
  report
      ->add_option("--forecast", reportForecast, "Show the picture of this forecast folder (pluvo-publish forecast -o)")
      ->check(CLI::ExistingDirectory);

  std::string forecastTree, forecastFleet, forecastOutput;
  Publish::ForecastOptions forecastOptions;
  CLI::App* forecast = app.add_subcommand(
      "forecast", "Simulate a fleet taking up the tree: the share on the new version and the server's load per hour");
  forecast->add_option("tree", forecastTree, "Tree to forecast")->required()->check(CLI::ExistingDirectory);
  forecast->add_option("--fleet", forecastFleet, "The fleet (TOML, keys below)")->required()->check(kReadableFile);
  // Bound to an optional: when it is left out it stays empty and the fleet file's days apply. The
  // range starts at 1, so a forecast of no days cannot be asked for.
  forecast->add_option("--days", forecastOptions.days, "Days to simulate from the publication (default: the fleet's)")
      ->check(CLI::Range(1u, Publish::kMaxDays));
  // The member's default of 0 stands for one thread per processor. An explicit 0 is outside the
  // range, so that meaning is reached only by leaving the option out. The number changes the
  // running time and not the figures.
  forecast->add_option("--threads", forecastOptions.threads, "Threads to simulate on (default: one per processor)")
      ->check(CLI::Range(1u, 1024u));
  // The number counts for each group: --trace 5 with three groups follows up to 15 machines. Left
  // out, it stays 0 and no machine is traced.
  forecast
      ->add_option("--trace", forecastOptions.tracePerGroup,
                   "Trace every start of the first N machines of each group (N up to 1000) into OUT/trace.csv")
      ->check(CLI::Range(1u, 1000u));
  forecast->add_option("-o,--output", forecastOutput, "Folder to write (must not exist or be empty)")->required();
  forecast->footer(
      "Each sampled machine has its own registry, schedule, MachineGuid and task minute; its hourly task starts\n"
      "the service at that minute in every hour it is on, and each start is the service's own update cycle\n"
      "against the tree. Counts are scaled from the sample to the fleet, with 95% intervals.\n"
      "\n"
      "Fleet file (TOML):\n"
      "  published = 2027-03-02T09:00:00Z   when the tree goes live (with its offset)\n"
      "  days = 14                          1 to 60\n"
      "  seed = 1                           the same seed gives the same forecast\n"
      "  sample = 100000                    machines simulated, 1 to 10000000 and at most the groups'\n"
      "                                     (default: all, at most 100000)\n"
      "  installer_success = 0.98           share of installer runs that install (default 1)\n"
      "  installer_resets_schedule = true   a successful installer runs -install (default)\n"
      "  [rollout]                          optional: percent per variant instead of version.xml's\n"
      "  Plugin = 10                        or a schedule: [{ from = 2027-03-02T09:00:00Z, percent = 1 },\n"
      "                                     { from = 2027-03-03T09:00:00Z, percent = 10 }]\n"
      "  [[group]]                          one per kind of machine\n"
      "  name = \"offices\"\n"
      "  machines = 400000\n"
      "  windows = \"7\"                      \"7\" (and earlier) or \"8\" (and later: ActiveX is left alone)\n"
      "  beta = false\n"
      "  installed = { Plugin = \"32.0.0.100\" }  as in the registry, numbers up to 4294967295\n"
      "  digests = { Plugin = \"HASH32,HASH64\" }   optional: player files' SHA-256, for patches\n"
      "  utc_offset = 1                     hours\n"
      "  hours = [24 shares]                share on in each local hour (or one share; default 1)\n"
      "  weekend_hours = [24 shares]        optional: Saturdays and Sundays\n"
      "  check_frequency = 1                stored CheckFrequency (default: the tree's)\n"
      "  last_check_spread = 1              days LastUpdateCheck is spread over before publication\n"
      "  never_checked = 0                  share with no LastUpdateCheck\n"
      "  without_machine_guid = 0           share without a MachineGuid (outside every rollout)\n"
      "  policy = { TargetVersionPrefix_Plugin = \"11.2\", RollbackToTarget_Plugin = 1 }\n"
      "                                     optional: the machines' Group Policy values, a number a\n"
      "                                     REG_DWORD, a string a REG_SZ (AutoUpdateMode, CheckFrequencyDays,\n"
      "                                     TargetVersionPrefix_VARIANT, RollbackToTarget_VARIANT); read and\n"
      "                                     applied as the service does, so the cycle decides with them; a\n"
      "                                     value the service would ignore is an error\n"
      "\n"
      "OUT: forecast.csv and forecast.json (one row per hour), forecast.svg (the picture), trace.csv (--trace).");

  // The options write straight into the request, so a value that is not given keeps the request's
  // own default, which capture_default_str shows in the help.
  Publish::PkiRequest pkiRequest;
  CLI::App* pki = app.add_subcommand(
      "pki",
      "Make a release's authorities: package CA, signing intermediate and signer, manifest signer; TLS CA and "
      "server certificate");
  pki->add_option("folder", pkiRequest.folder, "Folder to write them to (made when missing; no file in it is replaced)")
      ->required();
  pki->add_option("--tls-host", pkiRequest.tlsHost, "The update server's host name (or address) for its certificate")
      ->required();
  pki->add_option("--organization", pkiRequest.organization, "Organization named in every certificate")
      ->capture_default_str();
  pki->add_option("--signer-days", pkiRequest.signerDays, "Validity of the signer, days")
      ->capture_default_str()
      ->check(CLI::Range(1, 36500));
  pki->add_option("--manifest-days", pkiRequest.manifestDays, "Validity of the manifest signer, days")
      ->capture_default_str()
      ->check(CLI::Range(1, 36500));
  pki->add_option("--server-days", pkiRequest.serverDays, "Validity of the server certificate, days")
      ->capture_default_str()
      ->check(CLI::Range(1, 36500));
  CLI::Option* issuerCert =
      pki->add_option("--issuer-cert", pkiRequest.issuerCert,
                      "Issue the signers under this authority (PEM or DER) instead of making a package CA; it must "
                      "be allowed to issue for code signing and manifest signing")
          ->check(kReadableFile);
  CLI::Option* issuerKey =
      pki->add_option("--issuer-key", pkiRequest.issuerKey, "The key of --issuer-cert (PEM)")->check(kReadableFile);
  // Set in both directions, so that either option without the other is a parse error: a
  // certificate without its key cannot sign, and a key alone names no issuer.
  issuerCert->needs(issuerKey);
  issuerKey->needs(issuerCert);
  // When it is left out, the folder stays empty in the request and only the main authority is
  // asked for. Keeping the two in separate folders allows their keys to be stored apart.
  pki->add_option("--backup-ca", pkiRequest.backupFolder,
                  "Also make a backup package authority in this folder (not the folder above nor below it): build "
                  "with -DPLUVO_TRUSTED_CA=\"DIR/package-ca.der;DIR2/backup-ca.der\" to trust both");

  std::string refreshTree;
  std::vector<std::string> refreshCas;
  // Its lists of revoked certificates have no options in this command and stay empty, which is
  // what makes Renew a plain refresh.
  ManifestArguments refreshManifest;
  CLI::App* refresh = app.add_subcommand(
      "refresh", "Sign the tree's manifest anew with a new serial and expiry (from a timer), the same files listed");
  refresh->add_option("tree", refreshTree, "Tree whose manifest to refresh")->required()->check(CLI::ExistingDirectory);
  // Required: a new manifest is all that this command makes, and that takes a signer.
  manifestSigner(refresh, refreshManifest, true);
  refresh
      ->add_option("--ca", refreshCas,
                   "The authority the current and the new manifest must verify under (repeatable; default: the "
                   "one build recorded)")
      ->check(kReadableFile);
  refresh->footer(
      "Refuses a tree whose files no longer match its manifest (building it anew is a build's job), a "
      "current manifest that does not verify, a serial not above the current one and an expiry not after "
      "now. The new manifest replaces the old one in one step.");

  std::string revokeTree;
  std::vector<std::string> revokeCas;
  ManifestArguments revokeManifest;
  CLI::App* revoke = app.add_subcommand(
      "revoke", "Add a certificate to the tree's manifest's revoked list and sign it anew with a new serial");
  revoke->add_option("tree", revokeTree, "Tree whose manifest to change")->required()->check(CLI::ExistingDirectory);
  // The two options are kept by pointer, so that their use can be counted after parsing. Neither
  // is marked required, because one of them is enough.
  CLI::Option* revokeCert =
      revoke->add_option("--cert", revokeManifest.revokedCerts, "Certificate to revoke (PEM or DER; repeatable)")
          ->check(kReadableFile);
  CLI::Option* revokeDigest = revoke->add_option(
      "--sha256", revokeManifest.revokedDigests,
      "The SHA-256 of the DER of a certificate to revoke, 64 lower-case hexadecimal characters (repeatable)");
  manifestSigner(revoke, revokeManifest, true);
  revoke
      ->add_option("--ca", revokeCas,
                   "The authority the current and the new manifest must verify under (repeatable; default: the one "
                   "build recorded)")
      ->check(kReadableFile);
  revoke->footer(
      "The service then refuses every package whose chain holds a revoked certificate (any link: signer, "
      "intermediate or authority). Packages of the tree signed by one are named as warnings: sign them "
      "anew and build the tree (with --revoked-cert, so that the new manifest keeps the list).");

  std::string pauseTree, pauseVariant;
  std::vector<std::string> pauseCas;
  ManifestArguments pauseManifest;
  CLI::App* pause = app.add_subcommand(
      "pause", "Offer a variant to no machine (rollout 0%) in a built tree, its manifest signed anew");
  pause->add_option("tree", pauseTree, "Tree to change")->required()->check(CLI::ExistingDirectory);
  // Not checked by the parser; Pause compares it with the variants' element names and answers an
  // unknown one with a usage error.
  pause->add_option("variant", pauseVariant, "ActiveX, Plugin or Pepper")->required();
  // Not required, as a tree without a manifest can be paused without a signer.
  manifestSigner(pause, pauseManifest, false);
  pause
      ->add_option("--ca", pauseCas,
                   "The authority the current and the new manifest must verify under (repeatable; default: the one "
                   "build recorded)")
      ->check(kReadableFile);
  pause->footer(
      "Every version.xml that offers the variant gets rollout=\"0\" on its element, nothing else changed: "
      "from their next check on, no machine starts that update (machines already updated keep it). A tree "
      "with a signed manifest needs --manifest-cert and --manifest-key: the manifest must match the tree "
      "first, and is signed anew with the documents' new sizes and digests, as refresh does. The pause "
      "holds until the tree is built again: stop a timer that rebuilds it, and change the description "
      "before building.");

  try {
    app.parse(argc, argv);
    // The parser's required() cannot say "at least one of two", so this is checked by hand. The
    // error is thrown inside the try so that it is printed and turned into an exit code in the
    // same way as CLI11's own errors.
    if (*revoke && revokeCert->count() == 0 && revokeDigest->count() == 0) {
      throw CLI::RequiredError("--cert or --sha256");
    }
  } catch (const CLI::ParseError& e) {
    // A request for help or the version arrives as an exception as well. app.exit prints the text
    // and returns 0 for those; CLI11's other codes are all turned into 2, the code for usage
    // errors.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // A subcommand converts to true when it was given on the command line. Exactly one was, so the
  // order of these tests does not matter.
  if (*sign) return Sign(cert, key, chain, signCa, input, output, force);
  if (*verify) return Verify(verifyCas, package);
  if (*build) return Build(description, tree, buildCa, buildManifest, buildAt);
  if (*refresh) return Renew(refreshTree, refreshCas, refreshManifest);
  if (*revoke) return Renew(revokeTree, revokeCas, revokeManifest);
  if (*pki) return Pki(pkiRequest);
  if (*pause) return Pause(pauseTree, pauseVariant, pauseCas, pauseManifest);
  if (*report) return Report(reportTree, reportCas, reportWindows8, reportOutput, reportForce, reportForecast);
  if (*forecast) return Forecast(forecastTree, forecastFleet, forecastOptions, forecastOutput);
  // Needs no test of its own, since one command is required and the others have returned above. A
  // new command has to be dispatched before this line, or it would run as lint on an empty path.
  return Lint(lintTree, lintArguments, beta, windows8, lintCas, json);
}
