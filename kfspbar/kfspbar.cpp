// The progress window of the Windows build: a small window that shows the
// run's title, the current section, an overall bar weighted by the sections'
// parts, the section's own bar, and the program's version and status. The
// program loads this library and calls its five entry points; the window
// lives on a thread of its own, so the program never waits on painting: an
// entry point only stores the new state and posts a message.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "progress/progress_model.h"

#define KFSPBAR_EXPORT extern "C" __declspec(dllexport)

namespace {

constexpr UINT kUpdateMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"KeloFSProgressWindow";
constexpr int kWidth = 440;
constexpr int kHeight = 150;

std::wstring Wide(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  // The program's text is UTF-8; text that is not is taken in the ANSI code
  // page, as the program itself does.
  UINT codePage = CP_UTF8;
  int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) {
    codePage = CP_ACP;
    n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  }
  if (n <= 1) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

// Everything the window shows; written by the entry points, read by the
// window's thread, both under the lock.
struct TState {
  std::mutex Lock;
  std::wstring Title;
  std::wstring Section;
  std::wstring Version;
  kelofs::TProgressModel Model{0};  // the configured parts are percentages
  HWND Window = nullptr;
  HANDLE Thread = nullptr;
  HANDLE Ready = nullptr;
  bool TitleChanged = true;
};

TState& State() {
  static TState state;
  return state;
}

void FillBar(HDC dc, RECT box, double fraction, COLORREF color) {
  HBRUSH frame = CreateSolidBrush(RGB(120, 120, 120));
  FrameRect(dc, &box, frame);
  DeleteObject(frame);
  InflateRect(&box, -1, -1);
  HBRUSH back = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &box, back);
  DeleteObject(back);
  RECT done = box;
  done.right = box.left + static_cast<LONG>((box.right - box.left) * fraction);
  HBRUSH fill = CreateSolidBrush(color);
  FillRect(dc, &done, fill);
  DeleteObject(fill);
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  // Drawn off screen first, so that a redraw never flickers.
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);

  std::wstring section, version;
  double overall = 0, part = 0;
  int32_t position = 0, total = 0;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    section = State().Section;
    version = State().Version;
    overall = State().Model.Overall();
    part = State().Model.Section();
    position = State().Model.Position();
    total = State().Model.Total();
  }
  const int width = client.right;
  RECT line = {14, 10, width - 14, 28};
  DrawTextW(dc, section.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  FillBar(dc, RECT{14, 34, width - 14, 58}, overall, RGB(46, 125, 50));
  wchar_t text[64];
  wsprintfW(text, L"%d%%", static_cast<int>(overall * 100));
  RECT middle = {14, 34, width - 14, 58};
  DrawTextW(dc, text, -1, &middle, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  FillBar(dc, RECT{14, 68, width - 14, 80}, part, RGB(30, 100, 180));
  if (total > 0) {
    wsprintfW(text, L"%d / %d", position, total);
    RECT counts = {14, 84, width - 14, 100};
    DrawTextW(dc, text, -1, &counts, DT_LEFT | DT_SINGLELINE);
  }
  SetTextColor(dc, RGB(110, 110, 110));
  RECT corner = {14, client.bottom - 22, width - 10, client.bottom - 6};
  DrawTextW(dc, version.c_str(), -1, &corner, DT_RIGHT | DT_SINGLELINE);

  BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kUpdateMessage: {
      std::wstring title;
      bool changed = false;
      {
        std::lock_guard<std::mutex> guard(State().Lock);
        changed = State().TitleChanged;
        State().TitleChanged = false;
        title = State().Title;
      }
      if (changed) SetWindowTextW(window, title.c_str());
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case kCloseMessage:
      DestroyWindow(window);
      return 0;
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CLOSE:
      // The run goes on; only the program's close ends the window.
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

DWORD WINAPI WindowThread(LPVOID) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&WindowProc), &self);
  if (self) instance = self;
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  RECT frame = {0, 0, kWidth, kHeight};
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_MINIMIZEBOX;
  AdjustWindowRect(&frame, style, FALSE);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  HWND window = CreateWindowExW(
      WS_EX_TOPMOST, kClassName, L"", style, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
      (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, nullptr, nullptr, instance, nullptr);
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Window = window;
  }
  SetEvent(State().Ready);
  if (window == nullptr) return 0;  // no display: the run goes on without a window
  PostMessageW(window, kUpdateMessage, 0, 0);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UnregisterClassW(kClassName, instance);
  return 0;
}

// The window's thread starts with the first call. Returns the window, or
// null when there is none.
HWND Window() {
  TState& state = State();
  if (state.Thread == nullptr) {
    state.Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state.Thread = CreateThread(nullptr, 0, WindowThread, nullptr, 0, nullptr);
    // Waits for the window to exist (not to be painted), so that no update
    // is lost; a few milliseconds once per run.
    if (state.Thread && state.Ready) WaitForSingleObject(state.Ready, 5000);
  }
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Window;
}

void Update() {
  if (HWND window = Window()) PostMessageW(window, kUpdateMessage, 0, 0);
}

}  // namespace

KFSPBAR_EXPORT void setTitle(const char* title) {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Title = Wide(title);
    State().TitleChanged = true;
  }
  Update();
}

KFSPBAR_EXPORT void setSection(const char* text, int32_t part, int32_t) {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Section = Wide(text);
    State().Model.StartSection(text ? text : "", part);
  }
  Update();
}

KFSPBAR_EXPORT void setProgress(int32_t position, int32_t total) {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Model.SetPosition(position, total);
  }
  Update();
}

KFSPBAR_EXPORT void setVersion(int32_t major, int32_t minor, int32_t build, const char* status) {
  wchar_t text[96];
  wsprintfW(text, L"KeloFS %d.%d.%d ", static_cast<int>(major), static_cast<int>(minor),
            static_cast<int>(build));
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Version = text + Wide(status);
  }
  Update();
}

// Ends the window and waits for its thread, so that the library can be
// unloaded right after.
KFSPBAR_EXPORT void close() {
  TState& state = State();
  if (state.Thread == nullptr) return;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    window = state.Window;
    state.Window = nullptr;
  }
  // DestroyWindow must run on the window's own thread; its loop then ends.
  if (window) PostMessageW(window, kCloseMessage, 0, 0);
  WaitForSingleObject(state.Thread, 5000);
  CloseHandle(state.Thread);
  state.Thread = nullptr;
  if (state.Ready) CloseHandle(state.Ready);
  state.Ready = nullptr;
}
