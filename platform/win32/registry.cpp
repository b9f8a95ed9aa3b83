/*
 * Reads and writes string values under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER through the wide
 * registry API, in the 32-bit view (KEY_WOW64_32KEY). Key paths, names and values are converted
 * between UTF-8 and UTF-16 here. A failed read gives nullopt and a failed write gives false;
 * neither throws.
 */
#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace kelofs {

namespace {

// Any root other than LocalMachine maps to HKEY_CURRENT_USER.
HKEY RootKey(TRegistryRoot root) {
  return root == TRegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Values larger than this are not configuration text; they read as missing.
constexpr DWORD kMaxValueBytes = 1u << 20;

}  // namespace

std::optional<std::string> ReadRegistryString(TRegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName) {
  HKEY key = nullptr;
  // Read access only: a full-access open of HKEY_LOCAL_MACHINE fails for
  // users without administrator rights, which would hide installed games.
  if (RegOpenKeyExW(RootKey(root), WideText(keyPath).c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                    &key) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring name = WideText(valueName);
  std::optional<std::string> result;
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only for the size in bytes. Other value types and oversized values leave
  // the result empty. REG_EXPAND_SZ text comes back as stored, unexpanded.
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size <= kMaxValueBytes) {
    // One extra zeroed wchar_t keeps the text terminated: a size of 12 bytes gives seven elements.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    // If the value grew after the size query, this call fails and the result stays empty.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &got) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && got <= size) {
      // An odd byte count loses its last byte: 13 bytes give 6 characters.
      std::wstring text(buffer.data(), got / sizeof(wchar_t));
      // Stored strings normally carry their terminator; some writers omit it.
      while (!text.empty() && text.back() == L'\0')
        text.pop_back();
      result = Utf8Text(text);
    }
  }
  // Reached on every path after a successful open, so the key is always closed.
  RegCloseKey(key);
  return result;
}

bool WriteRegistryString(TRegistryRoot root, const std::string& keyPath,
                         const std::string& valueName, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(RootKey(root), WideText(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring text = WideText(value);
  const bool ok =
      RegSetValueExW(key, WideText(valueName).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Always true on this platform.
bool RegistryAvailable() {
  return true;
}

std::vector<TRegistryNote> TakeRegistryNotes() {
  return {};
}

}  // namespace kelofs
