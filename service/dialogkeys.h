#pragma once

// Keys in the service windows. A service window's buttons act on the
// radio, so no key does what a button does by itself: Return and Enter
// press no button, and Escape or the close button during a long run asks
// before the run is cancelled.

class QDialog;
class QWidget;

namespace corbel {

struct Program;

inline const char* const StopMeasurementText = "Stop the measurement?";

// Turns Qt's default button off for every push button of the dialog, so
// Return or Enter in an edit or a list clicks none. Call it once the
// buttons exist.
void NoDefaultButton(QDialog& dialog);

// Escape or the close button while a run goes on: asks "Stop the
// measurement?", No the default. True when the run may be stopped.
bool MayStopMeasurement(Program& program, QWidget* parent);

} // namespace corbel
