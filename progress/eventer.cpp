/*
 * Routes messages, section starts, progress and version reports to OnEvent, OnSectionStart,
 * OnProgress and the progress library's entry points. The library is called only while it is
 * active.
 */
#include "progress/eventer.h"

namespace kelofs {

TEventer::TEventer() = default;

TEventer::~TEventer() {
  Close();
}

void TEventer::Event(const void* sender, TLevel level, const std::string& text) {
  // The loop does not stop at the first match, so a codename listed twice fires twice. If no
  // library is active but OnSectionStart is set, the section start still falls through to OnEvent.
  if (level == lvSection && (active_ || OnSectionStart)) {
    for (const TPBarSection& section : Sections) {
      if (section.Codename != text) continue;
      if (OnSectionStart) OnSectionStart(section);
      if (!active_) continue;
      setTitle_(Title.c_str());
      setSection_(section.Text.c_str(), section.Part, 0);
    }
    if (active_) return;
  }
  if (OnEvent) OnEvent(sender, level, text);
}

void TEventer::NotCarriedOut(const void* sender, const std::string& text) {
  Event(sender, lvWarning, text);
  Count(TOutcome::NotCarriedOut);
}

// OnProgress is called first and gets every report, active or not.
void TEventer::SetProgress(int32_t position, int32_t total) {
  if (OnProgress) OnProgress(position, total);
  if (active_) setProgress_(position, total);
}

void TEventer::SetVersion(int32_t major, int32_t minor, int32_t build, const std::string& status) {
  if (active_) setVersion_(major, minor, build, status.c_str());
}

}  // namespace kelofs
