// A twin of the program's entry for the start-up benchmark: the same libraries and the same
// steps as Quivrel's main, plus an application-wide event filter that notices the first time
// the main window is exposed on screen. At that moment it reports, on the file descriptor
// named by QUIVREL_PROBE_FD, when main was reached and when the window was exposed (both on the
// monotonic clock, which the launching process shares) and the peak resident memory so far;
// then it quits the way closing the window does.
//
// Started by hand without QUIVREL_PROBE_FD it prints the time from main to the window instead.
#include "BenchSupport.h"

#include "app/Identity.h"
#include "core/Random.h"
#include "platform/HighResolutionCounter.h"
#include "platform/TApplication.h"
#include "ui/uMainFrm.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long long Nanoseconds(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class FirstExposeWatch : public QObject {
public:
    explicit FirstExposeWatch(Clock::time_point mainReached)
        : fMainReached(mainReached)
    {
        const char* fd = std::getenv("QUIVREL_PROBE_FD");
        fReportFd = fd && *fd ? std::atoi(fd) : -1;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (fDone || event->type() != QEvent::Expose)
            return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !frmMain || window != frmMain->windowHandle() || !window->isExposed())
            return false;
        const Clock::time_point exposed = Clock::now();
        fDone = true;
        Report(exposed);
        // Let this expose paint the window, then end as closing the window would.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void Report(Clock::time_point exposed) const
    {
        const long long hwm = bench::ProcStatusKb("VmHWM").value_or(-1);
        if (fReportFd < 0) {
            bench::Say("main to window exposed: "
                + bench::Fixed(std::chrono::duration<double, std::milli>(exposed - fMainReached).count(), 1)
                + " ms, peak RSS " + std::to_string(hwm) + " kB");
            return;
        }
        const std::string line = "main " + std::to_string(Nanoseconds(fMainReached)) + " exposed "
            + std::to_string(Nanoseconds(exposed)) + " hwm " + std::to_string(hwm) + "\n";
        const ssize_t written = write(fReportFd, line.data(), line.size());
        (void)written; // a launcher that stopped listening learns nothing either way
        close(fReportFd);
    }

    Clock::time_point fMainReached;
    int fReportFd = -1;
    bool fDone = false;
};

// Without a display the program refuses to start; the twin does the same check.
bool HasDisplay()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv)
{
    const Clock::time_point mainReached = Clock::now();
    if (!HasDisplay()) {
        std::fputs("quivrel_startup_probe: no display (set QT_QPA_PLATFORM=offscreen)\n", stderr);
        return 1;
    }
    TApplication app(argc, argv, QuivrelIdentity());
    FirstExposeWatch watch(mainReached);
    QCoreApplication::instance()->installEventFilter(&watch);
    ProcessRandom().ReseedWith(ReadHighResolutionCounter());
    Application->Initialize();
    Application->CreateForm(frmMain);
    return Application->Run();
}
