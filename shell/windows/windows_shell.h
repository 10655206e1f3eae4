// The window shell on Win32 and the Edge web view (WebView2): the shell interface of
// shell/shell.h for Windows, one top-level window per WindowSpec holding one web view
// controller, the tray icon, the placement memory and the message loop.
#pragma once

#include <functional>
#include <string>

#include "core/expected.h"
#include "shell/second_start.h"
#include "shell/shell.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/webview2.h"

namespace solvane::windows {

/// The class of every program window; each carries the window property "<LABEL_PROPERTY>:<label>".
inline constexpr wchar_t WINDOW_CLASS[] = L"SolvaneWindow";
inline constexpr wchar_t LABEL_PROPERTY[] = L"SolvaneLabel";
/// The class of the shell's hidden top-level window: queued work, the tray icon's messages
/// and the menu's commands arrive there (top-level, so that it hears TaskbarCreated).
inline constexpr wchar_t SHELL_CLASS[] = L"SolvaneShell";
/// The tray icon's callback message (to the shell window; lParam is the mouse message).
inline constexpr UINT TRAY_MESSAGE = WM_APP + 1;
/// The command id of the tray menu's entry at `index` (0-based, separators counted).
inline constexpr UINT tray_command(std::size_t index) { return 100 + static_cast<UINT>(index); }
/// The folder below LocalAppData\<identifier> that holds the web view's profile.
inline constexpr wchar_t USER_DATA_FOLDER[] = L"EBWebView";

/// What the Windows shell needs beyond the program and its configuration.
struct WindowsRun {
    /// The one way to the web view runtime (WebView2Loader.dll's function, or a stand-in).
    CreateEnvironment create_environment = nullptr;
    /// The running copy's single-instance server; second starts arrive through it.
    InstanceServer* instance = nullptr;
    /// A second start, on the event-loop thread; it is acknowledged when this returns.
    std::function<void(Shell& shell, const SecondStart& start)> second_start;
    /// The message of a start that failed because the web view runtime is missing.
    std::string no_runtime;
};

/// Runs the event loop until the program ends; answers the exit code.
int run_windows_shell(const ShellConfig& config, ShellProgram program, WindowsRun run);

/// CreateCoreWebView2EnvironmentWithOptions of WebView2Loader.dll in the program's folder,
/// or why it cannot be had.
[[nodiscard]] expected<CreateEnvironment, std::string> load_webview_loader();

/// Whether a message box may be shown: not when SOLVANE_NO_MESSAGE_BOX is set (tests and
/// silent installs run the program without anyone to click the box away).
[[nodiscard]] bool message_boxes_wanted();

}  // namespace solvane::windows
