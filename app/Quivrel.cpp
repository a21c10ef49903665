// Quivrel: a drill timer for archery shot practice.
#include "app/Identity.h"
#include "core/Random.h"
#include "platform/HighResolutionCounter.h"
#include "platform/TApplication.h"
#include "ui/uMainFrm.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt aborts with a long message; say what is wrong in one line instead.
bool HasDisplay()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::fputs("Quivrel: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "to run without a screen use: xvfb-run Quivrel\n",
            stderr);
        return 1;
    }
    TApplication app(argc, argv, QuivrelIdentity());
    ProcessRandom().ReseedWith(ReadHighResolutionCounter());
    Application->Initialize();
    Application->CreateForm(frmMain);
    return Application->Run();
}
