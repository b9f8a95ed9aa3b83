// The event hub of a run: every message and every progress report passes
// through one TEventer. Objects that report hold a pointer to it in a field
// named Eventer; a null Eventer means the object reports nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelofs {

// Message levels, one byte each; their log lines are the run log's business.
using TLevel = uint8_t;
inline constexpr TLevel lvMessage = 0;
inline constexpr TLevel lvDetail = 1;
inline constexpr TLevel lvNote = 2;
inline constexpr TLevel lvTrace = 3;
inline constexpr TLevel lvWarning = 4;
inline constexpr TLevel lvFatal = 5;
inline constexpr TLevel lvBreak = 6;
inline constexpr TLevel lvCountOn = 7;
inline constexpr TLevel lvCountOff = 8;
inline constexpr TLevel lvSection = 9;

// What the tasks and commands of a run came to. Every task or command that
// was asked for and not carried out is counted once as NotCarriedOut, by
// the part that gave up on it, next to the warning that says why.
enum class TOutcome : uint8_t { Replaced, Added, Deleted, Extracted, NotCarriedOut };
inline constexpr size_t kOutcomeCount = 5;

// Sender is the reporting object or null; handlers may ignore it.
using TEventHandler =
    std::function<void(const void* sender, TLevel level, const std::string& text)>;

// One weighted section of the progress window.
struct TPBarSection {
  std::string Codename;  // matched exactly against section-start texts
  std::string Text;      // what the window shows
  int32_t Part = 0;      // weight
};
using TPBarSectionArr = std::vector<TPBarSection>;

class TEventer {
 public:
  TEventer();
  ~TEventer();
  TEventer(const TEventer&) = delete;
  TEventer& operator=(const TEventer&) = delete;

  TEventHandler OnEvent;
  TPBarSectionArr Sections;
  std::string Title;
  // A display of the program's own (the terminal line), fed with the same
  // section starts and positions as the library, whether or not a library
  // is active.
  std::function<void(const TPBarSection& section)> OnSectionStart;
  std::function<void(int32_t position, int32_t total)> OnProgress;

  // Finds, loads and binds the progress library: kfspbar.dll (kfspbar.so on
  // POSIX) beside the program's file if it exists there, else the bare name,
  // which the OS looks up on its library path. Entry points found before are
  // forgotten first. When active, the library's setTitle gets Title at once.
  // Silent when the library is missing or incomplete; an incomplete library
  // stays loaded (inactive) until Close.
  void LoadProgressLibrary();
  // The same binding for a library file named by the caller (a full path or a
  // bare name); LoadProgressLibrary calls it with its candidate.
  void LoadProgressLibraryFrom(const std::string& fileName);
  // True when a library is loaded and setSection, setProgress, setTitle and
  // setVersion were all found ("close" is optional).
  bool Active() const { return active_; }
  // The loaded library, or null.
  void* LibraryHandle() const { return libraryHandle_; }

  // A section start (lvSection) is consumed while a library is active: for
  // every section whose codename equals text exactly, in array order, the
  // library gets setTitle(Title) and then setSection(Text, Part, 0); an
  // unknown codename sends nothing. Everything else, and section starts while
  // no library is active, go to OnEvent unchanged. Every matching section
  // also goes to OnSectionStart, first.
  // Forwarded to OnProgress, then to the library's setProgress while active.
  void Event(const void* sender, TLevel level, const std::string& text);
  void SetProgress(int32_t position, int32_t total);
  // Forwarded to the library's setVersion while active; otherwise nothing.
  void SetVersion(int32_t major, int32_t minor, int32_t build, const std::string& status);
  // The run's tally of outcomes; counts only grow.
  void Count(TOutcome outcome, int64_t n = 1) { outcomes_[static_cast<size_t>(outcome)] += n; }
  int64_t Counted(TOutcome outcome) const { return outcomes_[static_cast<size_t>(outcome)]; }
  // Sends lvWarning text and counts one task or command not carried out.
  void NotCarriedOut(const void* sender, const std::string& text);

  // Calls the library's close entry point if it has one and unloads the
  // library; afterwards the hub is inactive and Close does nothing. The owner
  // then frees the hub (its destructor closes a library still loaded).
  void Close();

 private:
  using TSetSection = void (*)(const char*, int32_t, int32_t);
  using TSetProgress = void (*)(int32_t, int32_t);
  using TSetTitle = void (*)(const char*);
  using TSetVersion = void (*)(int32_t, int32_t, int32_t, const char*);
  using TCloseLibrary = void (*)();

  // Drops the library's entry points (not the library itself).
  void ForgetEntryPoints();

  TSetSection setSection_ = nullptr;
  TSetProgress setProgress_ = nullptr;
  TSetTitle setTitle_ = nullptr;
  TSetVersion setVersion_ = nullptr;
  TCloseLibrary close_ = nullptr;
  bool active_ = false;
  std::array<int64_t, kOutcomeCount> outcomes_{};
  void* libraryHandle_ = nullptr;
};

}  // namespace kelofs
