#pragma once

#include "fuzz_support.h"

#include <QCoreApplication>
#include <QEvent>

// The toolkit for the targets that need one: QGuiApplication for pictures,
// QApplication for widgets; the target includes the one it names.

// Starts `Application` on the offscreen platform, once per process. It is
// deliberately never destroyed: libFuzzer ends the process with exit(), and
// an application destroyed in an exit handler crashes once Qt's own globals
// are gone. So a widget that a target keeps between inputs is never
// destroyed either.
template <typename Application> void start_offscreen_application()
{
    static int argc = 1;
    static char name[] = "sporvisaren-fuzz";
    static char *argv[] = {name, nullptr};
    static Application *app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new Application(argc, argv);
}

// Handles what the widgets of one input left for the event loop, which a
// fuzz target does not run: exposure and painting of shown windows, and
// deferred deletions.
inline void settle_events()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
