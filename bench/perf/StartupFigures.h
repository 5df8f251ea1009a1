#pragma once

#include "bench/perf/Figure.h"

class BenchServer;
class XvfbDisplay;

// The client as a candidate starts it, on an X display, beside a bare Qt Widgets window started the
// same way: the time to the main window on screen, and the memory the client holds of its own.
class StartupFigures
{
public:
    static Figure startup(XvfbDisplay& display, const BenchServer& server, int rounds);
    static Figure memory(XvfbDisplay& display, const BenchServer& server, int rounds);
};
