// pluvo-publish: signs installer packages, builds the update server's tree from a
// release description and checks a tree with the service's own rules. Quiet on
// success; one line per problem on standard error; exit code 1 on any problem, 2 on a
// usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/publish/package_signing.h"
#include "tools/publish/release_description.h"
#include "tools/publish/tree_builder.h"
#include "tools/publish/tree_lint.h"

namespace {

// Every line printed is one line of printable text: messages quote file names, document
// text and description values.
int Fail(const std::string& message) {
  std::fprintf(stderr, "pluvo-publish: %s\n", Publish::PrintableText(message).c_str());
  return 1;
}

bool ParseType(const std::string& name, PlayerType& type) {
  for (PlayerType candidate : kPlayerTypes) {
    if (name == PlayerTypeElementName(candidate)) {
      type = candidate;
      return true;
    }
  }
  return false;
}

int Sign(const std::string& cert, const std::string& key, const std::string& chain, const std::string& input,
         const std::string& output) {
  Publish::Bytes content, package;
  std::string error;
  if (!Publish::ReadFileBytes(input, content, error)) return Fail(error);
  if (content.empty()) return Fail(input + ": is empty");
  if (!Publish::SignPackage(cert, key, chain, content, package, error)) return Fail(error);
  if (!Publish::WriteFileBytes(output, package, error)) return Fail(error);
  return 0;
}

int Verify(const std::string& ca, const std::string& input) {
  Publish::Bytes package, content;
  std::string error;
  if (!Publish::ReadFileBytes(input, package, error)) return Fail(error);
  if (!Publish::VerifyPackage(package, ca, content, error)) return Fail(input + ": " + error);
  return 0;
}

int Build(const std::string& descriptionPath, const std::string& treeDir) {
  Publish::Bytes bytes;
  std::string error;
  if (!Publish::ReadFileBytes(descriptionPath, bytes, error)) return Fail(error);
  Publish::ReleaseDescription description;
  if (!Publish::ReadReleaseDescription(std::string(bytes.begin(), bytes.end()), description, error)) {
    return Fail(descriptionPath + ": " + error);
  }
  const std::string baseDir = std::filesystem::path(descriptionPath).parent_path().string();
  if (!Publish::BuildTree(description, baseDir.empty() ? "." : baseDir, treeDir, error)) {
    return Fail(descriptionPath + ": " + error);
  }
  return 0;
}

int Lint(const std::string& treeDir, const std::vector<std::string>& installed, const std::vector<std::string>& digests,
         bool beta, bool windows8, const std::string& ca) {
  Publish::LintOptions options;
  options.beta = beta;
  options.windows8 = windows8;
  options.caPath = ca;
  for (const std::string& item : installed) {
    const size_t equals = item.find('=');
    Publish::InstalledClient client;
    if (equals == std::string::npos || !ParseType(item.substr(0, equals), client.type) ||
        !Publish::ParseStrictVersion(item.substr(equals + 1), client.version)) {
      std::fprintf(stderr, "pluvo-publish: --installed %s: expected VARIANT=VERSION, such as Plugin=32.0.0.100\n",
                   item.c_str());
      return 2;
    }
    options.installed.push_back(client);
  }
  for (const std::string& item : digests) {
    const size_t equals = item.find('=');
    PlayerType type;
    if (equals == std::string::npos || !ParseType(item.substr(0, equals), type)) {
      std::fprintf(stderr, "pluvo-publish: --digests %s: expected VARIANT=HASH32[,HASH64]\n", item.c_str());
      return 2;
    }
    const std::string hashes = item.substr(equals + 1);
    const size_t comma = hashes.find(',');
    for (Publish::InstalledClient& client : options.installed) {
      if (client.type != type) continue;
      client.digest32 = hashes.substr(0, comma);
      client.digest64 = comma == std::string::npos ? "" : hashes.substr(comma + 1);
    }
  }
  const Publish::LintReport report = Publish::LintTree(treeDir, options);
  for (const std::string& line : report.predictions) std::printf("%s\n", Publish::PrintableText(line).c_str());
  for (const std::string& line : report.problems) {
    std::fprintf(stderr, "problem: %s\n", Publish::PrintableText(line).c_str());
  }
  return report.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publishes Pluvo Player releases for the update service: signs packages, builds and checks the "
               "update server's tree"};
  app.require_subcommand(1);

  std::string cert, key, chain, input, output;
  CLI::App* sign = app.add_subcommand("sign", "Sign an installer into a package the service accepts");
  sign->add_option("--cert", cert, "Signer's certificate (PEM)")->required()->check(CLI::ExistingFile);
  sign->add_option("--key", key, "Signer's private key (PEM)")->required()->check(CLI::ExistingFile);
  sign->add_option("--chain", chain, "Intermediate certificates to carry (PEM)")->check(CLI::ExistingFile);
  sign->add_option("installer", input, "Installer to sign")->required()->check(CLI::ExistingFile);
  sign->add_option("-o,--output", output, "Package to write")->required();

  std::string ca, package;
  CLI::App* verify = app.add_subcommand("verify", "Check a package by the service's rules");
  verify->add_option("--ca", ca, "The service's certificate authority (DER or PEM)")->required()->check(CLI::ExistingFile);
  verify->add_option("package", package, "Package to check")->required()->check(CLI::ExistingFile);

  std::string description, tree;
  CLI::App* build = app.add_subcommand("build", "Write the update server's tree from a release description");
  build->add_option("description", description, "Release description (TOML)")->required()->check(CLI::ExistingFile);
  build->add_option("-o,--output", tree, "Tree to write (must not exist or be empty)")->required();

  std::string lintTree, lintCa;
  std::vector<std::string> installed, digests;
  bool beta = false, windows8 = false;
  CLI::App* lint = app.add_subcommand("lint", "Check a tree as the service reads it and predict what clients do");
  lint->add_option("tree", lintTree, "Tree to check")->required()->check(CLI::ExistingDirectory);
  lint->add_option("--installed", installed, "An installed variant to predict, VARIANT=VERSION (repeatable)");
  lint->add_option("--digests", digests, "Installed player files' SHA-256 of a variant, VARIANT=HASH32[,HASH64]");
  lint->add_flag("--beta", beta, "The installed variants follow the beta channel");
  lint->add_flag("--windows8", windows8,
                 "The clients run Windows 8 or later, where ActiveX is not updated (default: Windows 7 or earlier)");
  lint->add_option("--ca", lintCa, "Verify packages against this certificate authority (DER or PEM)")
      ->check(CLI::ExistingFile);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (*sign) return Sign(cert, key, chain, input, output);
  if (*verify) return Verify(ca, package);
  if (*build) return Build(description, tree);
  return Lint(lintTree, installed, digests, beta, windows8, lintCa);
}
