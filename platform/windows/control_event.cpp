/*
 * Sorts a control event by its number alone and touches no console or shared state; 3 or 4, for
 * example, falls to kNotHandled.
 */
#include "platform/windows/control_event.h"

namespace platform::console {

CControlEventEnd EndOnControlEvent(unsigned long event)
{
    switch (event) {
    case kCtrlCEvent:
    case kCtrlBreakEvent:
        return CControlEventEnd::kEraseRowAndEnd;
    case kCtrlCloseEvent:
    case kCtrlLogoffEvent:
    case kCtrlShutdownEvent:
        return CControlEventEnd::kEndWithoutDrawing;
    default:
        return CControlEventEnd::kNotHandled;
    }
}

}  // namespace platform::console
