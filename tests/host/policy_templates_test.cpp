// The administrative templates of resources/policy against the values the service reads
// (GroupPolicy::kValues): each policy writes a value of the table with the table's type
// and range, each value of the table has a policy, and each language file defines exactly
// the strings and presentations the ADMX refers to. The checks return what they find
// wrong, so that the same checks run on the shipped files (nothing found) and on copies
// with one fault put in (that fault found).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "config/auto_update_mode.h"
#include "config/group_policy.h"

namespace {

namespace fs = std::filesystem;
using Node = rapidxml::xml_node<>;
using Faults = std::vector<std::string>;

// Compared as plain text with the xmlns attribute, since RapidXML does not resolve namespaces.
constexpr const char* kNamespace = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions";
// The build must define PLUVO_SOURCE_DIR; the templates are read from the source tree.
const fs::path kFolder = fs::path(PLUVO_SOURCE_DIR) / "resources" / "policy";
constexpr const char* kAdmx = "PluvoPlayerUpdate.admx";
constexpr const char* kAdml = "PluvoPlayerUpdate.adml";

// The longest prefix the service takes: four components of ten digits and three dots.
constexpr size_t kLongestPrefix = 4 * 10 + 3;

// What the en-US file names each mode's choice: its text begins with the word.
const std::map<uint32_t, std::string> kModeLabels = {
    {static_cast<uint32_t>(AutoUpdateMode::Silent), "Silent"},
    {static_cast<uint32_t>(AutoUpdateMode::Notify), "Notify"},
    {static_cast<uint32_t>(AutoUpdateMode::Disable), "Disabled"},
};

// GroupPolicy's names are wide while the parsed XML is char, so names are narrowed before they are
// compared. Each unit is cut to one char, which keeps only ASCII intact.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text; ++text) narrow += static_cast<char>(*text);  // the names are ASCII
  return narrow;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty
// text, which parses without an error into an empty tree; Root then reports the missing root
// element.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A template parsed; the tree points into text.
struct Xml {
  // RapidXML parses in place: it writes terminators into this buffer, and names and values in the
  // tree are pointers into it. The buffer must not be resized or freed while nodes are in use.
  std::vector<char> text;
  rapidxml::xml_document<> tree;
  std::string error;  // the parser's, empty when parsed
};

// Does not throw on malformed XML: the parser's message is kept in error and becomes a fault in
// Root. The result is held by pointer because a RapidXML document cannot be copied, and every Node
// taken from it is valid only as long as this object lives.
std::unique_ptr<Xml> Parse(const std::string& text) {
  auto xml = std::make_unique<Xml>();
  xml->text.assign(text.begin(), text.end());
  // The parser finds the end of its input by this zero.
  xml->text.push_back('\0');
  try {
    // Without this flag RapidXML accepts a closing tag of any name, and the fault row that closes
    // categories with </category> would parse.
    xml->tree.parse<rapidxml::parse_validate_closing_tags>(xml->text.data());
  } catch (const rapidxml::parse_error& error) {
    xml->error = error.what();
    // Drops what was built before the error, so no check reads half a tree.
    xml->tree.clear();
  }
  return xml;
}

// Tells a missing attribute (nullptr) from an empty one (""). The text returned belongs to the Xml
// that holds the node.
const char* Attribute(const Node* node, const char* name) {
  const rapidxml::xml_attribute<>* attribute = node->first_attribute(name);
  return attribute ? attribute->value() : nullptr;
}

// For callers to whom a missing attribute and a default mean the same. The default becomes a
// std::string, so it must not be null.
std::string AttributeOr(const Node* node, const char* name, const char* otherwise) {
  const char* value = Attribute(node, name);
  return value ? value : otherwise;
}

// Without a name it takes all child elements, in document order. A null parent gives an empty
// list, so a missing section of a template is looped over zero times.
std::vector<const Node*> Children(const Node* parent, const char* name = nullptr) {
  std::vector<const Node*> children;
  if (!parent) return children;
  for (const Node* child = parent->first_node(name); child; child = child->next_sibling(name))
    if (child->type() == rapidxml::node_element) children.push_back(child);
  return children;
}

// Passes null through, so lookups can be nested, as in Child(Child(root, "resources"), table),
// with one check at the end.
const Node* Child(const Node* parent, const char* name) { return parent ? parent->first_node(name) : nullptr; }

// A whole number in decimal, nothing else; -1 when not one.
long long Number(const char* text) {
  // Ten digits at most, so atoll cannot overflow: 9999999999 still fits a long long. Since signs
  // and blanks are refused below, -1 can only mean "not a number".
  if (!text || !*text || std::strlen(text) > 10) return -1;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return -1;
  return std::atoll(text);
}

// The set is sorted, so the wording does not depend on the order in the template: 3, 1, 2 is
// listed as "1 2 3". The expected texts of the fault rows rely on this.
std::string Listed(const std::set<uint32_t>& numbers) {
  std::string text;
  for (uint32_t number : numbers) text += (text.empty() ? "" : " ") + std::to_string(number);
  return text.empty() ? "nothing" : text;
}

// "ID" of an attribute "$(KIND.ID)", or "" when it is not such a reference.
std::string Reference(const char* value, const std::string& kind) {
  const std::string text = value;
  const std::string head = "$(" + kind + ".";
  // The length test asks for at least one character of ID. For "string" the head has 9 characters,
  // so "$(string.)" with 10 is refused, while "$(string.Cat_Plugin)" with 20 gives the 10
  // characters from position 9, Cat_Plugin.
  if (text.size() <= head.size() + 1 || text.compare(0, head.size(), head) != 0 || text.back() != ')') return "";
  return text.substr(head.size(), text.size() - head.size() - 1);
}

// The root element, checked for its name, the schema's namespace and its versions.
const Node* Root(const Xml& xml, const char* name, const std::string& file, Faults& faults) {
  // Asked first, because a failed parse leaves an empty tree that would otherwise be reported as a
  // wrong root element.
  if (!xml.error.empty()) {
    faults.push_back(file + ": not well-formed: " + xml.error);
    return nullptr;
  }
  // With the flags used in Parse, the XML declaration and comments do not become nodes, so the
  // first node is the root element.
  const Node* root = xml.tree.first_node();
  if (!root || std::strcmp(root->name(), name) != 0) {
    faults.push_back(file + ": the root element is not " + name);
    return nullptr;
  }
  // From here on faults are only recorded: the root is still usable, and the caller's other checks
  // go on.
  if (AttributeOr(root, "xmlns", "") != kNamespace) faults.push_back(file + ": the namespace is not " + kNamespace);
  for (const char* version : {"revision", "schemaVersion"})
    if (!Attribute(root, version)) faults.push_back(file + ": no " + version);
  return root;
}

// What a policy writes to one value.
struct Written {
  enum Type { Dword, String, ExpandString } type = Dword;
  // A set, so the order and repetition of items in the template play no part when it is compared
  // with the service's range.
  std::set<uint32_t> numbers;  // Dword: every number it can write
  size_t maxLength = 0;        // String: the longest text it takes
  std::string policy;
  const Node* element = nullptr;  // the policy's element, nullptr for the policy's own value
};

// The registry's names for the types, used in the fault texts. The last return is reached only by
// a value outside the enum.
std::string TypeName(Written::Type type) {
  switch (type) {
    case Written::Dword:
      return "REG_DWORD";
    case Written::String:
      return "REG_SZ";
    case Written::ExpandString:
      return "REG_EXPAND_SZ";
  }
  return "";
}

// A <decimal value="N"/> below parent (enabledValue, an enum's value, trueValue), or -1.
long long DecimalIn(const Node* parent) { return Number(Attribute(Child(parent, "decimal"), "value")); }

// The numbers an element or policy writes; a fault for what is not a plain number.
void AddNumber(const Node* holder, const std::string& where, Written& written, Faults& faults) {
  // A missing holder is a fault too, so a policy with an enabledValue but no disabledValue is
  // reported. Exactly one child is allowed: a second one beside the decimal would be something the
  // comparison with the table never sees.
  if (!holder || !Child(holder, "decimal") || DecimalIn(holder) < 0 || Children(holder).size() != 1) {
    faults.push_back(where + ": writes something other than one decimal number");
    return;
  }
  written.numbers.insert(static_cast<uint32_t>(DecimalIn(holder)));
}

// What one element of a policy's <elements> writes, and under which name.
void ReadElement(const Node* element, const std::string& policy, const std::string& key,
                 std::multimap<std::string, Written>& values, Faults& faults) {
  // Adds one entry to values for an element it can interpret. When it returns early nothing is
  // added, so AdmxFaults may also report that no policy writes the value. The key passed in is the
  // service's key path.
  const std::string kind = element->name();
  const std::string where = policy + " (" + kind + " " + AttributeOr(element, "id", "without id") + ")";
  const char* valueName = Attribute(element, "valueName");
  if (!valueName || !Attribute(element, "id")) {
    faults.push_back(where + ": no id or valueName");
    return;
  }
  // An element may name a key of its own; without one it writes below its policy's key, which
  // AdmxFaults checks.
  if (AttributeOr(element, "key", key.c_str()) != key) faults.push_back(where + ": written below another key");
  Written written;
  written.policy = policy;
  written.element = element;
  if (kind == "enum") {
    for (const Node* item : Children(element, "item")) {
      // A valueList makes one choice write further registry values, which the comparison by value
      // name would miss.
      if (Child(item, "valueList")) faults.push_back(where + ": an item writes other values too");
      // One item with a string is enough to make the whole value count as text, so a mixed enum
      // fails the type comparison as well.
      if (Child(Child(item, "value"), "string")) written.type = Written::String;
      AddNumber(Child(item, "value"), where, written, faults);
    }
  } else if (kind == "decimal") {
    // Absent limits count as 0 and 9999. A limit that is not a plain number becomes -1 and is
    // refused by the range test below.
    const long long low = Attribute(element, "minValue") ? Number(Attribute(element, "minValue")) : 0;
    const long long high = Attribute(element, "maxValue") ? Number(Attribute(element, "maxValue")) : 9999;
    if (AttributeOr(element, "storeAsText", "false") == "true") written.type = Written::String;
    // The cap keeps the set built below small, as each number is inserted one by one. An element
    // without limits spans 9999 and is refused here.
    if (low < 0 || high < low || high - low > 1000) {
      faults.push_back(where + ": its range is not one of the service's");
      return;
    }
    // Both ends belong to the range: minValue 1 and maxValue 3 give 1, 2 and 3.
    for (long long number = low; number <= high; ++number) written.numbers.insert(static_cast<uint32_t>(number));
  } else if (kind == "boolean") {
    // Both states must write a number; a missing trueValue or falseValue reaches AddNumber as null
    // and becomes a fault.
    AddNumber(Child(element, "trueValue"), where + " true", written, faults);
    AddNumber(Child(element, "falseValue"), where + " false", written, faults);
  } else if (kind == "text") {
    // An expandable text is written as REG_EXPAND_SZ. The comparison with the table expects REG_SZ
    // or REG_DWORD, so this type always ends as a fault there.
    written.type = AttributeOr(element, "expandable", "false") == "true" ? Written::ExpandString : Written::String;
    const long long length = Attribute(element, "maxLength") ? Number(Attribute(element, "maxLength")) : 1023;
    // A malformed maxLength counts as 0, which is below any length a prefix needs and is therefore
    // reported.
    written.maxLength = length < 0 ? 0 : static_cast<size_t>(length);
  } else {
    faults.push_back(where + ": writes a kind of value the service does not read");
    return;
  }
  // Added even when the name is already present: the multimap keeps both writers, and their count
  // shows the clash.
  values.emplace(valueName, written);
}

// The ADMX on its own and against GroupPolicy::kValues.
Faults AdmxFaults(const Xml& admx) {
  // Works in three stages: the references and definitions of the file itself, then each policy,
  // whose writes are gathered in values, then values against the service's table in both
  // directions. Only an unusable root ends it early; otherwise all faults are collected.
  Faults faults;
  const Node* root = Root(admx, "policyDefinitions", kAdmx, faults);
  if (!root) return faults;
  const Node* target = Child(Child(root, "policyNamespaces"), "target");
  if (!target || AttributeOr(target, "prefix", "").empty() || AttributeOr(target, "namespace", "").empty())
    faults.push_back("no target namespace with its prefix");
  if (!Attribute(Child(root, "resources"), "minRequiredRevision")) faults.push_back("no minRequiredRevision");

  // Every text is a reference into the language files.
  std::vector<const Node*> pending = {root};
  // Visits the whole tree with a stack of nodes still to be looked at. The order of visits does
  // not matter, as each node is judged alone.
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const Node* child : Children(node)) pending.push_back(child);
    // A missing attribute passes here; only one that is present and holds something other than a
    // reference is a fault.
    for (const char* name : {"displayName", "explainText"})
      if (const char* value = Attribute(node, name); value && Reference(value, "string").empty())
        faults.push_back(std::string(node->name()) + " " + name + " \"" + value + "\" is not a $(string.ID)");
    if (const char* value = Attribute(node, "presentation"); value && Reference(value, "presentation").empty())
      faults.push_back(std::string("presentation \"") + value + "\" is not a $(presentation.ID)");
  }

  // All names are gathered before a reference is tested, because a category may name a parent that
  // is defined further down.
  std::set<std::string> categories, supported, policies;
  for (const Node* category : Children(Child(root, "categories"), "category"))
    categories.insert(AttributeOr(category, "name", ""));
  for (const Node* definition : Children(Child(Child(root, "supportedOn"), "definitions"), "definition"))
    supported.insert(AttributeOr(definition, "name", ""));
  // A category without a parent is fine. Only categories of this file count as defined, so a
  // parent from another template's namespace would be reported.
  for (const Node* category : Children(Child(root, "categories"), "category"))
    for (const Node* parent : Children(category, "parentCategory"))
      if (!categories.count(AttributeOr(parent, "ref", "")))
        faults.push_back("parentCategory " + AttributeOr(parent, "ref", "") + " is not defined");

  const std::string key = Narrow(GroupPolicy::kKeyPath);
  std::multimap<std::string, Written> values;
  for (const Node* policy : Children(Child(root, "policies"), "policy")) {
    const std::string name = AttributeOr(policy, "name", "");
    // insert tells through second whether the name was new.
    if (!policies.insert(name).second) faults.push_back(name + ": two policies of this name");
    // Only the exact word passes; "Both" is refused just as "User" is.
    if (AttributeOr(policy, "class", "") != "Machine")
      faults.push_back(name + ": class " + AttributeOr(policy, "class", "none") + ", not Machine");
    if (AttributeOr(policy, "key", "") != key) faults.push_back(name + ": written below another key");
    const std::string parent = AttributeOr(Child(policy, "parentCategory"), "ref", "");
    if (!categories.count(parent)) faults.push_back(name + ": parentCategory " + parent + " is not defined");
    if (!supported.count(AttributeOr(Child(policy, "supportedOn"), "ref", "")))
      faults.push_back(name + ": supportedOn names no definition");
    // These lists write values of their own beside the policy's, which nothing below would compare
    // with the table.
    for (const char* list : {"enabledList", "disabledList"})
      if (Child(policy, list)) faults.push_back(name + ": its " + list + " writes other values");
    // A policy with a valueName writes it directly, with one number for enabled and one for
    // disabled. Enabled 1 and disabled 0 would be recorded as the set 0, 1. Policies without one
    // write through their elements only.
    if (const char* valueName = Attribute(policy, "valueName")) {
      Written written;
      written.policy = name;
      AddNumber(Child(policy, "enabledValue"), name + " enabledValue", written, faults);
      AddNumber(Child(policy, "disabledValue"), name + " disabledValue", written, faults);
      values.emplace(valueName, written);
    }
    const std::vector<const Node*> elements = Children(Child(policy, "elements"));
    // True when exactly one of the two is there: elements without a presentation have no controls
    // to fill them in, and a presentation without elements has nothing to show.
    if (elements.empty() != !Attribute(policy, "presentation"))
      faults.push_back(name + ": a presentation without elements, or elements without one");
    // All elements go into the same map as the policies' own values, so a clash between the two
    // forms is counted as well.
    for (const Node* element : elements) ReadElement(element, name, key, values, faults);
  }

  // First direction, from the service's table to the templates. Each value needs exactly one
  // writer before its type and range are compared.
  for (const GroupPolicy::Definition& definition : GroupPolicy::kValues) {
    const std::string value = Narrow(definition.name);
    const size_t count = values.count(value);
    if (count == 0) faults.push_back(value + ": no policy writes it");
    if (count > 1) faults.push_back(value + ": written by " + std::to_string(count) + " policies");
    // With no writer there is nothing to compare, and with several find would pick one of them.
    // Renaming CheckFrequencyDays to AutoUpdateMode gives a count of 0 for the first and 2 for the
    // second, each reported above.
    if (count != 1) continue;
    const Written& written = values.find(value)->second;
    const bool prefix = definition.kind == GroupPolicy::Kind::Prefix;
    // A prefix is read as text and every other kind of the table as a number.
    const Written::Type type = prefix ? Written::String : Written::Dword;
    if (written.type != type)
      faults.push_back(value + ": " + written.policy + " writes " + TypeName(written.type) + ", the service reads " +
                       TypeName(type));
    // A shorter limit would keep an administrator from typing a full prefix: maxLength 12 is
    // refused because a prefix can have 43 characters.
    if (prefix && written.maxLength < kLongestPrefix)
      faults.push_back(value + ": " + written.policy + " takes at most " + std::to_string(written.maxLength) +
                       " characters, a prefix has up to " + std::to_string(kLongestPrefix));
    if (prefix) continue;
    std::set<uint32_t> taken;
    // Lists the range with both ends. Every number goes into the set, so this suits the small
    // ranges of a settings table.
    for (uint32_t number = definition.minimum; number <= definition.maximum; ++number) taken.insert(number);
    // The sets must be equal, so a template that offers too little is at fault like one that
    // offers too much. Writing 0, 1, 3 where 0 to 2 is taken fails on both counts.
    if (written.numbers != taken)
      faults.push_back(value + ": " + written.policy + " writes " + Listed(written.numbers) + ", the service takes " +
                       Listed(taken));
  }
  // Second direction, from the templates to the table. A misspelt name shows up in both: the right
  // name has no writer above, and the wrong one has no reader here.
  for (const auto& [value, written] : values) {
    const bool read = std::any_of(std::begin(GroupPolicy::kValues), std::end(GroupPolicy::kValues),
                                  [&](const GroupPolicy::Definition& d) { return Narrow(d.name) == value; });
    if (!read) faults.push_back(value + ": " + written.policy + " writes a value the service does not read");
  }
  return faults;
}

// The ids the ADMX refers to as $(kind.ID).
std::set<std::string> References(const Node* root, const std::string& kind) {
  // Collects from every attribute of every element, whatever its name, so a reference in an
  // unexpected place still counts as a use of its string. An ID used several times is kept once.
  std::set<std::string> ids;
  std::vector<const Node*> pending = {root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const Node* child : Children(node)) pending.push_back(child);
    for (const rapidxml::xml_attribute<>* a = node->first_attribute(); a; a = a->next_attribute())
      if (const std::string id = Reference(a->value(), kind); !id.empty()) ids.insert(id);
  }
  return ids;
}

// The elements of a table below resources (string or presentation) by their ids; a fault
// for an id defined twice.
std::map<std::string, const Node*> Table(const Node* root, const char* table, const char* entry,
                                         const std::string& file, Faults& faults) {
  // A missing table gives an empty map, and CompareIds then reports each ID the ADMX refers to as
  // lacking.
  std::map<std::string, const Node*> byId;
  for (const Node* node : Children(Child(Child(root, "resources"), table), entry))
    if (!byId.emplace(AttributeOr(node, "id", ""), node).second)
      faults.push_back(file + ": " + entry + " " + AttributeOr(node, "id", "") + " is defined twice");
  return byId;
}

// Looks both ways, so a renamed ID gives two faults: turning the presentation CheckFrequencyDays
// into Frequency lacks the first and defines an unused second.
void CompareIds(const std::set<std::string>& referenced, const std::map<std::string, const Node*>& defined,
                const std::string& file, const std::string& entry, Faults& faults) {
  for (const std::string& id : referenced)
    if (!defined.count(id)) faults.push_back(file + ": lacks " + entry + " " + id);
  for (const auto& [id, node] : defined)
    if (!referenced.count(id)) faults.push_back(file + ": defines " + entry + " " + id + " that the ADMX does not use");
}

// The control of a presentation that shows each kind of element.
const std::map<std::string, std::set<std::string>> kControls = {
    {"enum", {"dropdownList"}},
    {"decimal", {"decimalTextBox"}},
    {"text", {"textBox", "comboBox"}},
    {"boolean", {"checkBox"}},
};

// One language file against the ADMX: the same ids, and presentations that show each
// element of their policies with a control of its kind.
Faults AdmlFaults(const Xml& admx, const Xml& adml, const std::string& language) {
  Faults faults;
  const std::string file = language + "/" + kAdml;
  // An ADMX that did not parse or has another root gives null and ends the function without a
  // fault, since AdmxFaults reports that case. The language file's own root is still checked
  // first.
  const Node* admxRoot = admx.error.empty() ? admx.tree.first_node("policyDefinitions") : nullptr;
  const Node* root = Root(adml, "policyDefinitionResources", file, faults);
  if (!root || !admxRoot) return faults;
  // Compared as text and for equality, so "1.0" and "1.00" would count as different revisions.
  if (AttributeOr(root, "revision", "") != AttributeOr(Child(admxRoot, "resources"), "minRequiredRevision", ""))
    faults.push_back(file + ": its revision is not the ADMX's minRequiredRevision");
  for (const char* name : {"displayName", "description"})
    if (!Child(root, name) || !*Child(root, name)->value()) faults.push_back(file + ": no " + name);

  const std::map<std::string, const Node*> strings = Table(root, "stringTable", "string", file, faults);
  const std::map<std::string, const Node*> presentations =
      Table(root, "presentationTable", "presentation", file, faults);
  CompareIds(References(admxRoot, "string"), strings, file, "string", faults);
  CompareIds(References(admxRoot, "presentation"), presentations, file, "presentation", faults);
  // RapidXML gives an element its first piece of text as its value, and "" when it has none.
  for (const auto& [id, node] : strings)
    if (!*node->value()) faults.push_back(file + ": string " + id + " is empty");

  for (const Node* policy : Children(Child(admxRoot, "policies"), "policy")) {
    const std::string name = AttributeOr(policy, "name", "");
    // Its help names each value it writes: a text copied from another variant's is found.
    const auto help = strings.find(Reference(AttributeOr(policy, "explainText", "").c_str(), "string"));
    // Gathers the names written by the policy itself and by its elements; the help must mention
    // each of them.
    std::vector<std::string> written;
    if (Attribute(policy, "valueName")) written.push_back(Attribute(policy, "valueName"));
    for (const Node* element : Children(Child(policy, "elements")))
      if (Attribute(element, "valueName")) written.push_back(Attribute(element, "valueName"));
    // A help text that is missing altogether was reported by CompareIds and is passed over here.
    // The search is for the exact name, so help for TargetVersionPrefix_Pepper that speaks only of
    // TargetVersionPrefix_Plugin is found.
    for (const std::string& value : written)
      if (help != strings.end() && !std::strstr(help->second->value(), value.c_str()))
        faults.push_back(file + ": the help of " + name + " does not name " + value);
    const auto shown = presentations.find(Reference(AttributeOr(policy, "presentation", "").c_str(), "presentation"));
    // Either the policy has no presentation, or the one it names is missing from this file, which
    // CompareIds has reported.
    if (shown == presentations.end()) continue;
    std::map<std::string, const Node*> elements;
    // Controls point to elements by refId, so the elements are looked up by their id.
    for (const Node* element : Children(Child(policy, "elements"))) elements[AttributeOr(element, "id", "")] = element;
    std::set<std::string> controlled;
    for (const Node* control : Children(shown->second)) {
      if (std::strcmp(control->name(), "text") == 0) continue;  // a line of text, shows no element
      const std::string refId = AttributeOr(control, "refId", "");
      const std::string where = file + ": " + name + " " + control->name() + " " + refId;
      const auto element = elements.find(refId);
      if (element == elements.end()) {
        faults.push_back(where + ": the policy has no such element");
        continue;
      }
      // Noted before the kind is checked, so that a control of the wrong kind gives one fault and
      // is not reported again below as an element nothing shows.
      controlled.insert(refId);
      const std::string kind = element->second->name();
      // The count on the kind comes first because at would throw for a kind the map does not hold.
      if (!kControls.count(kind) || !kControls.at(kind).count(control->name())) {
        faults.push_back(where + ": does not show the " + kind + " element");
        continue;
      }
      // A control without a defaultValue has nothing to check. With a range of 1 to 3, a default
      // of 5 is reported, and so is one that is not a number, as it reads as -1.
      if (kind == "decimal" && Attribute(control, "defaultValue")) {
        const long long value = Number(Attribute(control, "defaultValue"));
        if (value < Number(AttributeOr(element->second, "minValue", "0").c_str()) ||
            value > Number(AttributeOr(element->second, "maxValue", "9999").c_str()))
          faults.push_back(where + ": its default is out of the element's range");
      }
      // defaultItem counts from 0, so with three items the last one is 2 and a 3 is reported.
      if (kind == "enum" && Attribute(control, "defaultItem") &&
          Number(Attribute(control, "defaultItem")) >= static_cast<long long>(Children(element->second, "item").size()))
        faults.push_back(where + ": its defaultItem is not an item");
    }
    // The other direction: an element without a control could not be set in the editor.
    for (const auto& [id, element] : elements)
      if (!controlled.count(id)) faults.push_back(file + ": " + name + ": nothing shows its element " + id);
  }

  // The en-US names of the mode's choices say the mode each writes.
  if (language != "en-US") return faults;
  for (const Node* policy : Children(Child(admxRoot, "policies"), "policy"))
    for (const Node* element : Children(Child(policy, "elements"), "enum")) {
      // Other enums have no fixed wording to compare; only the one that writes the mode is looked
      // at.
      if (AttributeOr(element, "valueName", "") != Narrow(GroupPolicy::Value::kAutoUpdateMode)) continue;
      for (const Node* item : Children(element, "item")) {
        const long long number = DecimalIn(Child(item, "value"));
        // A number that could not be read is -1, which the cast turns into 4294967295; no mode
        // label has that number, so the item is skipped.
        const auto label = kModeLabels.find(static_cast<uint32_t>(number));
        const auto text = strings.find(Reference(AttributeOr(item, "displayName", "").c_str(), "string"));
        if (label == kModeLabels.end() || text == strings.end()) continue;  // found above
        // rfind from position 0 can match only at the start, so this asks whether the text begins
        // with the label. More words may follow it.
        if (std::string(text->second->value()).rfind(label->second, 0) != 0)
          faults.push_back(file + ": the mode " + std::to_string(number) + " is shown as \"" + text->second->value() +
                           "\", not as " + label->second);
      }
    }
  return faults;
}

// The language folders below resources/policy, each holding its ADML.
std::vector<std::string> Languages() {
  // A folder that is absent makes directory_iterator throw, which fails the calling test instead
  // of passing it with an empty list.
  std::vector<std::string> languages;
  for (const fs::directory_entry& entry : fs::directory_iterator(kFolder))
    if (entry.is_directory()) languages.push_back(entry.path().filename().string());
  // The iterator's order is unspecified; sorting makes the tests go through the languages in the
  // same order on each machine.
  std::sort(languages.begin(), languages.end());
  return languages;
}

// Puts each fault on a line of its own, so a failing test shows all of them at once.
std::string Joined(const Faults& faults) {
  std::string text;
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

TEST(PolicyTemplates, TheFolderHoldsTheAdmxAndOneAdmlOfItsNamePerLanguage) {
  EXPECT_TRUE(fs::is_regular_file(kFolder / kAdmx));
  const std::vector<std::string> languages = Languages();
  EXPECT_NE(std::find(languages.begin(), languages.end(), "en-US"), languages.end());
  // Goes through all levels, so a file in the wrong place is found at any depth.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kFolder)) {
    if (entry.is_directory()) continue;
    const fs::path relative = fs::relative(entry.path(), kFolder);
    const bool admx = relative == kAdmx;
    // The path must have two components: en-US/PluvoPlayerUpdate.adml has two, while the same file
    // directly in the folder has one and fails.
    const bool adml = relative.filename() == kAdml && std::distance(relative.begin(), relative.end()) == 2;
    EXPECT_TRUE(admx || adml) << relative << ": the editor finds only " << kAdmx << " and LANGUAGE/" << kAdml;
  }
}

// The program's languages are those of its message table (resources/event_messages.mc,
// "LanguageNames=(NAME=0xLCID:FILE)"); each has its ADML.
TEST(PolicyTemplates, EveryLanguageOfTheMessageTableHasAnAdml) {
  // Maps the LCIDs of the message table to the names of the language folders. A new language needs
  // its line here, or the assertion below stops the test.
  const std::map<unsigned long, std::string> tags = {
      {0x404, "zh-TW"}, {0x405, "cs-CZ"}, {0x407, "de-DE"}, {0x409, "en-US"}, {0x40C, "fr-FR"}, {0x410, "it-IT"},
      {0x411, "ja-JP"}, {0x412, "ko-KR"}, {0x413, "nl-NL"}, {0x415, "pl-PL"}, {0x416, "pt-BR"}, {0x419, "ru-RU"},
      {0x41D, "sv-SE"}, {0x41F, "tr-TR"}, {0x804, "zh-CN"}, {0xC0A, "es-ES"},
  };
  std::istringstream messages(ReadFile(fs::path(PLUVO_SOURCE_DIR) / "resources" / "event_messages.mc"));
  std::set<std::string> expected;
  for (std::string line; std::getline(messages, line);) {
    if (line.rfind("LanguageNames=(", 0) != 0) continue;
    const size_t at = line.find("=0x");
    ASSERT_NE(at, std::string::npos) << line;
    // Skips the three characters "=0x" and reads hexadecimal digits up to the first other
    // character: "=0x409:" gives 0x409, which is en-US.
    const unsigned long lcid = std::strtoul(line.c_str() + at + 3, nullptr, 16);
    // Fatal, as tags.at would throw for an LCID the map does not hold.
    ASSERT_TRUE(tags.count(lcid)) << line << ": a language this test does not know yet; add its tag";
    expected.insert(tags.at(lcid));
  }
  // Each entry of the map must have been met: a language dropped from the message table but left
  // in the map makes the sizes differ.
  EXPECT_EQ(expected.size(), tags.size());
  const std::vector<std::string> languages = Languages();
  // Equality of the sets finds both a language without a folder and a folder without a language.
  EXPECT_EQ(std::set<std::string>(languages.begin(), languages.end()), expected);
}

TEST(PolicyTemplates, TheAdmxWritesEachValueTheServiceReadsWithItsTypeAndRange) {
  const std::unique_ptr<Xml> admx = Parse(ReadFile(kFolder / kAdmx));
  const Faults faults = AdmxFaults(*admx);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

TEST(PolicyTemplates, EachAdmlDefinesWhatTheAdmxRefersToAndNothingElse) {
  const std::unique_ptr<Xml> admx = Parse(ReadFile(kFolder / kAdmx));
  // Each language is judged alone against the same ADMX, so one broken file does not hide the
  // faults of the next.
  for (const std::string& language : Languages()) {
    const std::unique_ptr<Xml> adml = Parse(ReadFile(kFolder / language / kAdml));
    const Faults faults = AdmlFaults(*admx, *adml, language);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
  }
}

// The shipped files with one fault put in: each is found, with what it is.
TEST(PolicyTemplates, EachFaultPutIntoACopyIsFound) {
  // Read once and left unchanged; each row alters a copy of its own, so the faults do not add up
  // from row to row.
  const std::string admxText = ReadFile(kFolder / kAdmx);
  const std::string admlText = ReadFile(kFolder / "en-US" / kAdml);
  const struct {
    const char* name;
    bool inAdml;       // the fault goes into the en-US file, else into the ADMX
    const char* from;  // found once in the file
    const char* to;
    const char* found;  // part of one fault's text
  } rows[] = {
      {"a wider frequency", false, "minValue=\"1\" maxValue=\"3\"", "minValue=\"1\" maxValue=\"7\"",
       "CheckFrequencyDays: CheckFrequencyDays writes 1 2 3 4 5 6 7, the service takes 1 2 3"},
      {"a mode the service ignores", false, "<decimal value=\"2\"/>", "<decimal value=\"3\"/>",
       "AutoUpdateMode: AutoUpdateMode writes 0 1 3, the service takes 0 1 2"},
      {"a frequency stored as text", false, "maxValue=\"3\"/>", "maxValue=\"3\" storeAsText=\"true\"/>",
       "CheckFrequencyDays writes REG_SZ, the service reads REG_DWORD"},
      {"an expandable prefix", false, "valueName=\"TargetVersionPrefix_Plugin\"",
       "valueName=\"TargetVersionPrefix_Plugin\" expandable=\"true\"",
       "TargetVersionPrefix_Plugin writes REG_EXPAND_SZ, the service reads REG_SZ"},
      {"a prefix cut short", false, "valueName=\"TargetVersionPrefix_Pepper\" required=\"true\" maxLength=\"43\"",
       "valueName=\"TargetVersionPrefix_Pepper\" required=\"true\" maxLength=\"12\"", "takes at most 12 characters"},
      {"a misspelt value", false, "valueName=\"RollbackToTarget_Pepper\"", "valueName=\"RollbackToTarget_Peper\"",
       "RollbackToTarget_Pepper: no policy writes it"},
      {"a misspelt value, written", false, "valueName=\"RollbackToTarget_Pepper\"",
       "valueName=\"RollbackToTarget_Peper\"", "RollbackToTarget_Peper: RollbackToTarget_Pepper writes a value the"},
      {"a value written twice", false, "valueName=\"CheckFrequencyDays\"", "valueName=\"AutoUpdateMode\"",
       "AutoUpdateMode: written by 2 policies"},
      {"a switch that writes other values too", false, "valueName=\"RollbackToTarget_Plugin\">",
       "valueName=\"RollbackToTarget_Plugin\"><enabledList/>", "RollbackToTarget_Plugin: its enabledList"},
      {"another key", false, "PluvoPlayerUpdate\" valueName=\"RollbackToTarget_Plugin\"",
       "PluvoPlayer\" valueName=\"RollbackToTarget_Plugin\"", "RollbackToTarget_Plugin: written below another key"},
      {"a user policy", false, "<policy name=\"AutoUpdateMode\" class=\"Machine\"",
       "<policy name=\"AutoUpdateMode\" class=\"User\"", "AutoUpdateMode: class User, not Machine"},
      {"a lost category", false, "<category name=\"Cat_Pepper\"", "<category name=\"Cat_Peppers\"",
       "parentCategory Cat_Pepper is not defined"},
      {"a text in place of a reference", false, "displayName=\"$(string.Cat_Plugin)\"", "displayName=\"Plugin\"",
       "category displayName \"Plugin\" is not a $(string.ID)"},
      {"not well-formed", false, "</categories>", "</category>", "PluvoPlayerUpdate.admx: not well-formed"},
      {"a string missing", true, "<string id=\"Cat_Pepper\">Pepper</string>", "",
       "en-US/PluvoPlayerUpdate.adml: lacks string Cat_Pepper"},
      {"a string nothing uses", true, "<string id=\"Cat_Pepper\">Pepper</string>",
       "<string id=\"Cat_Pepper\">Pepper</string><string id=\"Cat_Flash\">Flash</string>",
       "defines string Cat_Flash that the ADMX does not use"},
      {"a string defined twice", true, "<string id=\"Cat_Pepper\">Pepper</string>",
       "<string id=\"Cat_Pepper\">Pepper</string><string id=\"Cat_Pepper\">Pepper</string>",
       "string Cat_Pepper is defined twice"},
      {"a presentation missing", true, "<presentation id=\"CheckFrequencyDays\">", "<presentation id=\"Frequency\">",
       "lacks presentation CheckFrequencyDays"},
      {"a control of no element", true, "refId=\"CheckFrequencyDays\"", "refId=\"CheckFrequency\"",
       "CheckFrequencyDays: nothing shows its element CheckFrequencyDays"},
      {"a control of the wrong kind", true,
       "<dropdownList refId=\"AutoUpdateMode\" noSort=\"true\" defaultItem=\"0\">Mode:</dropdownList>",
       "<textBox refId=\"AutoUpdateMode\"><label>Mode:</label></textBox>",
       "textBox AutoUpdateMode: does not show the enum element"},
      {"a default out of range", true, "defaultValue=\"1\"", "defaultValue=\"5\"",
       "its default is out of the element's range"},
      {"help copied from another variant", true, "REG_SZ value TargetVersionPrefix_Pepper",
       "REG_SZ value TargetVersionPrefix_Plugin", "the help of TargetVersionPrefix_Pepper does not name"},
      {"a mode shown as another", true, "id=\"AutoUpdateMode_Silent\">Silent", "id=\"AutoUpdateMode_Silent\">Disabled",
       "the mode 0 is shown as \"Disabled"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = row.inAdml ? admlText : admxText;
    const size_t at = text.find(row.from);
    // When the text is gone, the shipped file was edited and the row has to follow it. The check
    // stops the test, as replace would throw for this position.
    ASSERT_NE(at, std::string::npos);
    // A second occurrence would leave it open which place was altered. Rows therefore quote enough
    // of the surroundings to be unique.
    ASSERT_EQ(text.find(row.from, at + 1), std::string::npos) << "found more than once";
    text.replace(at, std::strlen(row.from), row.to);
    // One of the two files carries the fault and the other is as shipped, so a fault cannot come
    // from a second change.
    const std::unique_ptr<Xml> admx = Parse(row.inAdml ? admxText : text);
    const std::unique_ptr<Xml> adml = Parse(row.inAdml ? text : admlText);
    // Both checks run whichever file was altered, since a change in the ADMX can also show as a
    // mismatch with the language file.
    Faults faults = AdmxFaults(*admx);
    const Faults admlFaults = AdmlFaults(*admx, *adml, "en-US");
    faults.insert(faults.end(), admlFaults.begin(), admlFaults.end());
    // The expected text must lie within a single fault, but further faults may stand beside it: a
    // misspelt value causes several, and two rows look for a different one each.
    const bool found = std::any_of(faults.begin(), faults.end(), [&](const std::string& fault) {
      return fault.find(row.found) != std::string::npos;
    });
    EXPECT_TRUE(found) << "expected \"" << row.found << "\" among:" << Joined(faults);
  }
}

}  // namespace
