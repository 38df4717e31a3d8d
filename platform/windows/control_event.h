// What the program does on each console control event. Windows calls the
// handler on a thread of its own: on Ctrl+C and Ctrl+Break the program blanks
// the progress row, if one shows, and ends as Windows ends a console program
// on Ctrl+C, with STATUS_CONTROL_C_EXIT; when the console is closed, or the
// user logs off or the system shuts down, it ends without drawing, as the
// console may already be going and is not to be written then; any other
// event is left to the next handler. Pure logic, built and unit-tested on
// every platform.
#pragma once

namespace platform::console {

// The events, with the values Windows gives them (CTRL_C_EVENT, ...).
inline constexpr unsigned long kCtrlCEvent = 0;
inline constexpr unsigned long kCtrlBreakEvent = 1;
inline constexpr unsigned long kCtrlCloseEvent = 2;
inline constexpr unsigned long kCtrlLogoffEvent = 5;
inline constexpr unsigned long kCtrlShutdownEvent = 6;

// The exit code of a console program ended by Ctrl+C (cmd shows -1073741510).
inline constexpr unsigned long kControlCExit = 0xC000013A;

enum class CControlEventEnd {
    kEraseRowAndEnd,
    kEndWithoutDrawing,
    kNotHandled,
};

CControlEventEnd EndOnControlEvent(unsigned long event);

}  // namespace platform::console
