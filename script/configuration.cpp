#include <pugixml.hpp>

#include <cstring>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/resource.h"
#include "platform/text_encoding.h"
#include "platform/wine_prefix.h"
#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

namespace {

// The text of the first child element of that name; fallback when there is
// no such child.
std::string ChildText(const pugi::xml_node& node, const char* name, const char* fallback = "") {
  const pugi::xml_node child = node.child(name);
  return child ? child.child_value() : fallback;
}

int32_t ToInt32(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt32(text, value)) throw TError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

void scnparser::AddConfigFile(const std::string& name) {
  ConfigFiles.push_back(name);
}

TGame scnparser::GetCurrentGame() const {
  for (const TGame& game : Games)
    if (game.Codename == GameType) return game;
  return TGame{};
}

void scnparser::LoadConfiguration() {
  Report(lvCountOff, "");
  Report(lvMessage, "Initalizing parser");
  // Where the registry and the drive letters come from, said once per run.
  if (const std::string prefix = WinePrefixDirectory(); !prefix.empty()) {
    if (WinePrefixFound())
      Report(lvNote, "Wine prefix: " + prefix);
    else
      Report(lvNote, "No Wine prefix found at " + prefix + ": registry values read as empty");
  }
  struct TLoadingScope {
    bool& Flag;
    explicit TLoadingScope(bool& flag) : Flag(flag) { Flag = true; }
    ~TLoadingScope() { Flag = false; }
  } loading(loadingConfiguration_);

  const auto builtin = LoadBuiltinResource("xmlconfig", "XML");
  if (!builtin) {
    Report(lvFatal, "Internal config missing");
  } else {
    TMemoryStream stream(std::vector<uint8_t>(builtin->begin(), builtin->end()));
    LoadConfigDocument(stream);
  }

  std::string programDir = ProgramDirectory();
  while (!programDir.empty() && IsPathDelimiter(programDir.back()))
    programDir.pop_back();
  const std::string beside = programDir + kPathDelimiter + "config.xml";
  if (FileExists(beside)) MergeConfigFile(beside, beside);
  if (FileExists("config.xml")) MergeConfigFile("config.xml", "config.xml");
  for (const std::string& name : ConfigFiles) {
    const std::string path = programDir + kPathDelimiter + name;
    const std::string full = FullPathName(path);
    if (FileExists(full)) MergeConfigFile(full, path);
  }
  for (const std::string& name : ConfigFiles) {
    if (name.empty()) continue;
    const std::string full = FullPathName(name);
    if (FileExists(full)) MergeConfigFile(full, name);
  }

  Report(lvCountOn, "");
}

void scnparser::MergeConfigFile(const std::string& fileName, const std::string& shownName) {
  Report(lvNote, "Loading " + shownName);
  try {
    TFileStream file(fileName, TFileMode::OpenRead, TShareMode::DenyWrite);
    LoadConfigDocument(file);
  } catch (const TError& error) {
    // A file that exists but cannot be opened is reported and skipped; the
    // remaining sources are still read.
    Report(lvWarning, error.Message());
  }
}

void scnparser::LoadConfigDocument(TStream& stream) {
  try {
    LoadConfigDocumentOrThrow(stream);
  } catch (const std::exception&) {
    if (Eventer) Eventer->Event(nullptr, lvWarning, "config.xml is not well formed");
  }
}

void scnparser::LoadConfigDocumentOrThrow(TStream& stream) {
  if (stream.Remaining() > static_cast<int64_t>(kMaxConfigDocumentSize))
    throw TError("configuration document too large");
  const std::vector<uint8_t> bytes = ReadRemainder(stream);
  std::string text(bytes.begin(), bytes.end());
  // Read as UTF-8 without its byte-order mark; a document that is not valid
  // UTF-8 was saved in the system's 8-bit code page, as scripts may be, and
  // is converted first.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (!IsValidUtf8(text)) text = AnsiToUtf8(text);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw TError(parsed.description());
  // One root element and no text beside it, as XML requires (the reader
  // itself would accept a fragment).
  size_t elements = 0;
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() == pugi::node_element) ++elements;
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
      throw TError("text outside the root element");
  }
  if (elements != 1) throw TError("not exactly one root element");
  const pugi::xml_node root = document.document_element();

  ReadVariables(root);
  if (const pugi::xml_node games = root.child("games")) {
    for (const pugi::xml_node& element : games.children("game")) {
      const std::string codename = ChildText(element, "codename");
      TGame* game = nullptr;
      for (TGame& known : Games)
        if (known.Codename == codename) {
          game = &known;
          break;
        }
      if (!game) game = &Games.emplace_back();
      game->Title = ChildText(element, "title");
      game->Codename = codename;
      game->RootDir = ChildText(element, "rootdir");
      // ReadVariables leaves Games alone, so the pointer stays valid.
      ReadVariables(element);
      if (const pugi::xml_node filesystem = element.child("filesystem")) {
        game->FatFileName = ChildText(filesystem, "fatFilename", "fifa.fat");
        ReadFatExceptions(filesystem, game->FatExceptions);
      }
    }
  }
  ReadProgressBar(root);
  const std::string defaultGame = ChildText(root, "defaultgame");
  if (!defaultGame.empty()) {
    DefaultGameType = defaultGame;
    GameType = defaultGame;
  }
}

void scnparser::ReadVariables(const pugi::xml_node& node) {
  const pugi::xml_node variables = node.child("variables");
  if (!variables) return;
  for (const pugi::xml_node& variable : variables.children("variable")) {
    const std::string name = ChildText(variable, "name");
    if (name.empty()) continue;
    const pugi::xml_node value = variable.child("value");
    if (!value) throw TError("variable " + name + " has no value");
    const bool constant = std::strcmp(variable.attribute("type").value(), "constant") == 0;
    SetVariable(name, ReadValue(value), constant ? kVariableConstant : kVariableOrdinary);
  }
}

std::string scnparser::ReadValue(const pugi::xml_node& valueElement) {
  const pugi::xml_attribute type = valueElement.attribute("type");
  const std::string kind = type ? type.value() : "string";
  if (kind == "registry")
    return EvaluateValue("registry{" + ChildText(valueElement, "rootkey") + ":" +
                         ChildText(valueElement, "path") + ":" + ChildText(valueElement, "name") +
                         "}");
  if (kind == "string")
    return EvaluateValue("string{" + std::string(valueElement.child_value()) + "}");
  if (kind == "integer")
    return EvaluateValue("integer{" + std::string(valueElement.child_value()) + "}");
  return {};
}

void scnparser::ReadFatExceptions(const pugi::xml_node& filesystemElement,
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
    if (!rule) rule = &fatExceptions.emplace_back();
    rule->Match = pattern;
    rule->Size = ToInt32(ChildText(element, "size", "0"));
    rule->ActualSize = LowerCase(ChildText(element, "actualsize")) == "true" ? 1 : 0;
    const std::string compression = LowerCase(ChildText(element, "compression", "nochange"));
    if (compression == "on")
      rule->Compression = kFatCompressionOn;
    else if (compression == "off")
      rule->Compression = kFatCompressionOff;
    else if (compression == "nochange")
      rule->Compression = kFatCompressionNoChange;
  }
}

void scnparser::ReadProgressBar(const pugi::xml_node& rootElement) {
  const pugi::xml_node progressBar = rootElement.child("progressbar");
  if (!progressBar) return;
  SetVariable("$_SHOWPROGRESS$", ChildText(progressBar, "visible", "0"), kVariableOrdinary);
  if (Eventer) Eventer->Title = ChildText(progressBar, "title");
  const pugi::xml_node sections = progressBar.child("sections");
  if (!sections) return;
  TPBarSectionArr result;
  for (const pugi::xml_node& section : sections.children("section"))
    result.push_back({ChildText(section, "codename"), ChildText(section, "text"),
                      ToInt32(ChildText(section, "part"))});
  if (Eventer) Eventer->Sections = std::move(result);
}

}  // namespace kelofs
