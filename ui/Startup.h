#pragma once
// The program's start-up after the application object and AppDir exist.

#include <exception>

class QApplication;

// Shows an error that ends the start-up before any window exists, in the "Application Error" box.
// Returns the program's exit code for it, 1.
int StartupFailure(const std::exception& error);

// Loads the language ([ui] language, used for everything said from then on), the saved port,
// recording and publishing settings, creates the main window and runs the message loop until it
// has closed. Values of [ui], [record], [mqtt] and [remote] that are refused are shown once, in a
// box over the window and on standard error. The files named on the command line open in a
// recording viewer beside the window: the first, compared with the others. Returns the exit code:
// 0, or 1 when a port setting does not convert (shown in a box first).
int RunApplication(QApplication& application);
