/*
 * Reads XML configuration documents and merges them into a TConfiguration and a shared variable
 * store. TConfigLoader::Load walks the sources in a fixed order and passes each existing file to
 * MergeFile, which opens it and calls Merge. Merge turns any exception from MergeOrThrow into one
 * warning and a false result. MergeOrThrow caps the size, normalizes the text to UTF-8, parses it
 * with pugixml, requires a single root element and hands that root to TDocumentReader. The reader
 * writes variables, games, progress settings and the default game as it reads them, so a document
 * that fails partway keeps its earlier parts merged.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text_encoding.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/resource.h"
#include "platform/text_encoding.h"
#include "script/configuration.h"
#include "script/text.h"

namespace kelofs {

namespace {

// The text of the first child element of that name; fallback when there is
// no such child.
std::string ChildText(const pugi::xml_node& node, const char* name, const char* fallback = "") {
  // A child that exists but holds no text yields an empty string, not fallback: an empty
  // fatFilename element gives "", while an absent one gives the default name.
  const pugi::xml_node child = node.child(name);
  return child ? child.child_value() : fallback;
}

// Parsing is left to TryStrToInt32, which the tests show taking "$10" as 16, "0x20" as 32 and
// "-3". A failure throws TError, which Merge reports as a document that is not well formed.
int32_t ToInt32(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt32(text, value)) throw TError("'" + text + "' is not a valid integer value");
  return value;
}

// The parts of one document, read in a fixed order; each throws TError on
// content it cannot take.
class TDocumentReader {
 public:
  // Holds references only, so the store, evaluator and configuration must outlive the reader;
  // MergeOrThrow builds it as a temporary.
  TDocumentReader(TVariableStore& variables, const TValueEvaluator& evaluate,
                  TConfiguration& configuration)
      : variables_(variables), evaluate_(evaluate), configuration_(configuration) {}

  // True when the document names a default game.
  bool Read(const pugi::xml_node& root) {
    // Each part writes as it goes, so a throw inside one game keeps the root variables and earlier
    // games and skips the progress bar and the default game.
    ReadVariables(root);
    if (const pugi::xml_node games = root.child("games")) {
      for (const pugi::xml_node& element : games.children("game"))
        ReadGame(element);
    }
    ReadProgressBar(root);
    const std::string defaultGame = ChildText(root, "defaultgame");
    // An empty or missing defaultgame leaves DefaultGameType as an earlier document set it.
    if (defaultGame.empty()) return false;
    configuration_.DefaultGameType = defaultGame;
    return true;
  }

 private:
  // Games merge by exact codename; a missing codename reads as "" and matches an earlier game
  // without one. Title, Codename and RootDir are always overwritten, so repeating a codename
  // without a title blanks it. RegistryKeys only grows.
  void ReadGame(const pugi::xml_node& element) {
    const std::string codename = ChildText(element, "codename");
    TGame* game = nullptr;
    for (TGame& known : configuration_.Games)
      if (known.Codename == codename) {
        game = &known;
        break;
      }
    // The pointer is taken after emplace_back, so reallocating Games cannot leave it dangling.
    if (!game) game = &configuration_.Games.emplace_back();
    game->Title = ChildText(element, "title");
    game->Codename = codename;
    game->RootDir = ChildText(element, "rootdir");
    // ReadVariables leaves the games alone, so the pointer stays valid.
    ReadVariables(element, &game->RegistryKeys);
    // Without a filesystem element both FatFileName and the rules stay as they were; with one, a
    // missing fatFilename resets the name to the default.
    if (const pugi::xml_node filesystem = element.child("filesystem")) {
      game->FatFileName = ChildText(filesystem, "fatFilename", "fifa.fat");
      ReadFatExceptions(filesystem, game->FatExceptions);
    }
  }

  // Game variables go into the same store as root variables; registryKeys is null for the root, so
  // only game variables record the keys they read.
  void ReadVariables(const pugi::xml_node& node,
                     std::vector<std::pair<std::string, std::string>>* registryKeys = nullptr) {
    const pugi::xml_node variables = node.child("variables");
    if (!variables) return;
    for (const pugi::xml_node& variable : variables.children("variable")) {
      const std::string name = ChildText(variable, "name");
      // A nameless variable is skipped before its value is checked, so it never fails the
      // document.
      if (name.empty()) continue;
      const pugi::xml_node value = variable.child("value");
      if (!value) throw TError("variable " + name + " has no value");
      // The comparison is exact and case-sensitive: type="Constant" makes an ordinary variable.
      const bool constant = std::strcmp(variable.attribute("type").value(), "constant") == 0;
      // Keys are stored as (rootkey, path) pairs without the value name, so two values under one
      // key add a single entry.
      if (registryKeys && std::strcmp(value.attribute("type").value(), "registry") == 0) {
        std::pair<std::string, std::string> key{ChildText(value, "rootkey"),
                                                ChildText(value, "path")};
        if (std::find(registryKeys->begin(), registryKeys->end(), key) == registryKeys->end())
          registryKeys->push_back(std::move(key));
      }
      // Whether an existing entry is replaced is up to the store; the tests show a constant
      // keeping its first value while an ordinary variable is overwritten.
      variables_.Set(name, ReadValue(value), constant ? kVariableConstant : kVariableOrdinary);
    }
  }

  // The text goes into the expression unescaped; a string value 5 becomes "string{5}", and a
  // registry value becomes "registry{root:path:name}".
  std::string ReadValue(const pugi::xml_node& valueElement) {
    const pugi::xml_attribute type = valueElement.attribute("type");
    // A missing type attribute means string, but an empty one gives kind "", which falls through
    // to the empty result.
    const std::string kind = type ? type.value() : "string";
    if (kind == "registry")
      return evaluate_("registry{" + ChildText(valueElement, "rootkey") + ":" +
                       ChildText(valueElement, "path") + ":" + ChildText(valueElement, "name") +
                       "}");
    if (kind == "string")
      return evaluate_("string{" + std::string(valueElement.child_value()) + "}");
    if (kind == "integer")
      return evaluate_("integer{" + std::string(valueElement.child_value()) + "}");
    // An unknown type yields an empty value without calling the evaluator.
    return {};
  }

  // Rules merge by case-folded pattern: "M228__*.o" and "m228__*.O" share one entry, which keeps
  // its position but takes the later spelling.
  static void ReadFatExceptions(const pugi::xml_node& filesystemElement,
                                TFatExceptionTable& fatExceptions) {
    const pugi::xml_node exceptions = filesystemElement.child("fatexceptions");
    if (!exceptions) return;
    for (const pugi::xml_node& element : exceptions.children("fatexception")) {
      const std::string pattern = ChildText(element, "match");
      const std::string key = LowerCase(pattern);
      TFatException* rule = nullptr;
      for (TFatException& known : fatExceptions)
        if (LowerCase(known.Match) == key) {
          rule = &known;
          break;
        }
      // The rule is appended before its size is parsed, so a size that throws leaves a rule
      // holding only its pattern and previous or default fields.
      if (!rule) rule = &fatExceptions.emplace_back();
      rule->Match = pattern;
      // A matched rule has every field rewritten with this document's defaults: a missing size
      // becomes 0, and a missing compression becomes no change.
      rule->Size = ToInt32(ChildText(element, "size", "0"));
      // Only "true", in any case, sets the flag; anything else, including absence, clears it.
      rule->ActualSize = LowerCase(ChildText(element, "actualsize")) == "true";
      // An unrecognized word assigns nothing, so the rule keeps its earlier compression, or off
      // for a new rule.
      const std::string compression = LowerCase(ChildText(element, "compression", "nochange"));
      if (compression == "on")
        rule->Compression = kFatCompressionOn;
      else if (compression == "off")
        rule->Compression = kFatCompressionOff;
      else if (compression == "nochange")
        rule->Compression = kFatCompressionNoChange;
    }
  }

  void ReadProgressBar(const pugi::xml_node& rootElement) {
    const pugi::xml_node progressBar = rootElement.child("progressbar");
    if (!progressBar) return;
    // The variable is set even without a visible element, resetting it to "0".
    variables_.Set("$_SHOWPROGRESS$", ChildText(progressBar, "visible", "0"), kVariableOrdinary);
    // The title becomes engaged even when absent, as an empty string.
    configuration_.ProgressTitle = ChildText(progressBar, "title");
    const pugi::xml_node sections = progressBar.child("sections");
    if (!sections) return;
    // Sections are built locally, so a part that is no number throws before ProgressSections is
    // replaced; an empty sections element replaces them with an empty list.
    TPBarSectionArr result;
    for (const pugi::xml_node& section : sections.children("section"))
      result.push_back({ChildText(section, "codename"), ChildText(section, "text"),
                        ToInt32(ChildText(section, "part"))});
    configuration_.ProgressSections = std::move(result);
  }

  TVariableStore& variables_;
  const TValueEvaluator& evaluate_;
  TConfiguration& configuration_;
};

}  // namespace

TConfigLoader::TConfigLoader(TVariableStore& variables, TValueEvaluator evaluate, TEventer* eventer,
                             const void* sender)
    : variables_(variables), evaluate_(std::move(evaluate)), eventer_(eventer), sender_(sender) {}

void TConfigLoader::Report(TLevel level, const std::string& text) {
  // A null eventer makes reporting silent.
  if (eventer_) eventer_->Event(sender_, level, text);
}

TConfiguration TConfigLoader::Load(const std::vector<std::string>& configFiles,
                                   TConfiguration base) {
  // Sources merge into a copy of base, so later sources overwrite or extend what base and earlier
  // sources set.
  TConfiguration configuration = std::move(base);
  const auto builtin = LoadBuiltinResource("xmlconfig", "XML");
  // A missing built-in document is reported as fatal, but loading goes on with the files.
  if (!builtin) {
    Report(lvFatal, "Internal config missing");
  } else {
    TMemoryStream stream(std::vector<uint8_t>(builtin->begin(), builtin->end()));
    Merge(stream, configuration);
  }

  std::string programDir = ProgramDirectory();
  // Trailing delimiters are stripped so each join adds exactly one: "/opt/app/" plus "config.xml"
  // gives "/opt/app/config.xml".
  while (!programDir.empty() && IsPathDelimiter(programDir.back()))
    programDir.pop_back();
  const std::string beside = programDir + kPathDelimiter + "config.xml";
  if (FileExists(beside)) MergeFile(beside, beside, configuration);
  if (FileExists("config.xml")) MergeFile("config.xml", "config.xml", configuration);
  // Each name is tried first beside the program; the note shows the joined path, not the resolved
  // one.
  for (const std::string& name : configFiles) {
    const std::string path = programDir + kPathDelimiter + name;
    const std::string full = FullPathName(path);
    if (FileExists(full)) MergeFile(full, path, configuration);
  }
  // Then each name is tried as given, relative to the working directory, skipping empty names.
  for (const std::string& name : configFiles) {
    if (name.empty()) continue;
    const std::string full = FullPathName(name);
    if (FileExists(full)) MergeFile(full, name, configuration);
  }
  return configuration;
}

void TConfigLoader::MergeFile(const std::string& fileName, const std::string& shownName,
                              TConfiguration& configuration) {
  Report(lvNote, "Loading " + shownName);
  try {
    // DenyWrite refuses files another process holds exclusively; the resulting TError becomes a
    // warning with the system's reason.
    TFileStream file(fileName, TFileMode::OpenRead, TShareMode::DenyWrite);
    Merge(file, configuration);
  } catch (const TError& error) {
    // A file that exists but cannot be opened is reported and skipped; the
    // remaining sources are still read.
    Report(lvWarning, error.Message());
  }
}

bool TConfigLoader::Merge(TStream& stream, TConfiguration& configuration) {
  try {
    return MergeOrThrow(stream, configuration);
  } catch (const std::exception&) {
    // This warning is sent without the loader's sender, and it is the only message for a failed
    // document.
    if (eventer_) eventer_->Event(nullptr, lvWarning, "config.xml is not well formed");
    return false;
  }
}

bool TConfigLoader::MergeOrThrow(TStream& stream, TConfiguration& configuration) {
  // The size is checked before reading, so an oversized stream is never read into memory.
  if (stream.Remaining() > static_cast<int64_t>(kMaxConfigDocumentSize))
    throw TError("configuration document too large");
  const std::vector<uint8_t> bytes = ReadRemainder(stream);
  std::string text(bytes.begin(), bytes.end());
  // Read as UTF-8 without its byte-order mark; a document that is not valid
  // UTF-8 was saved in the system's 8-bit code page, as scripts may be, and
  // is converted first.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // Validity is tested after the byte-order mark is removed, so a marked 8-bit document is
  // converted as well.
  if (!IsValidUtf8(text)) text = AnsiToUtf8(text);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw TError(parsed.description());
  // One root element and no text beside it, as XML requires (the reader
  // itself would accept a fragment).
  size_t elements = 0;
  // Only top-level element and text nodes are counted; comments, declarations and processing
  // instructions beside the root are allowed.
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() == pugi::node_element) ++elements;
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
      throw TError("text outside the root element");
  }
  // A declaration with no element gives 0, and "<a/><b/>" gives 2; both fail.
  if (elements != 1) throw TError("not exactly one root element");
  return TDocumentReader(variables_, evaluate_, configuration).Read(document.document_element());
}

}  // namespace kelofs
