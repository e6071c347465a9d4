#pragma once

// lint's command line: the machine it predicts for, as the publisher writes it.

#include <string>
#include <vector>

#include "tools/publish/tree/tree_lint.h"

namespace Publish {

struct LintArguments {
  std::vector<std::string> installed;  // VARIANT=VERSION, one per variant of the machine
  std::vector<std::string> digests;    // VARIANT=HASH32[,HASH64], of an installed variant
  std::string machineGuid;             // empty: any machine
  std::vector<std::string> policy;     // NAME=VALUE, a Group Policy value of the machine
};

// Reads given into options' installed clients and MachineGuid. False with usage set to
// the usage error (the argument at fault and what is expected) when a variant or
// version is malformed, a variant is given twice, a digest is not a SHA-256 as
// sha256sum prints it or names a variant not installed, the MachineGuid is not one
// Windows could store, or a policy value is not one ParsePolicyArgument reads.
bool ReadLintArguments(const LintArguments& given, LintOptions& options, std::string& usage);

}  // namespace Publish
