// Shared pieces of the window tests: a dialog presenter that answers every box at once and
// remembers it, and a window built the way the application object builds it, with its drill
// timer on a hand-driven clock of its own.
#pragma once

#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/TButton.h"
#include "platform/TTimer.h"
#include "tests/support/ManualTimerClock.h"
#include "ui/StatusTexts.h"
#include "ui/uMainFrm.h"

#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct ShownBox {
    BoxKind kind;
    QString title;
    QString text;
};

class RecordingDialogs : public DialogPresenter {
public:
    void Show(BoxKind kind, const QString& title, const QString& text) override
    {
        boxes.push_back({ kind, title, text });
        if (whileOpen)
            whileOpen(boxes.back());
    }

    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> whileOpen; // runs while the "modal" box is up

private:
    ScopedDialogPresenter fInstalled { *this };
};

class WindowFixture {
public:
    // The window gets services as they are, except for the timers, which run on clock.
    explicit WindowFixture(QChar decimalSeparator = u',', DrillServices services = {})
        : format(TFormatSettings { decimalSeparator })
    {
        services.timerBackends = clock.Backends();
        form = std::make_unique<TfrmMain>(std::move(services));
        form->DoCreate();
    }
    ~WindowFixture()
    {
        if (form)
            form->DoDestroy();
    }

    template <class W> W* Get(const char* name) const
    {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QLineEdit* Edit(const char* name) const { return Get<QLineEdit>(name); }
    TButton* Button(const char* name) const { return Get<TButton>(name); }
    QString Status() const { return Get<QLabel>("lblStatus")->text(); }

    // Delivers drill ticks until the status line changes; the ticks it took, or -1 when the
    // drill stopped first (or took implausibly long).
    int TicksUntilStatusChanges()
    {
        const QString before = Status();
        for (int ticks = 1; ticks <= 100000; ++ticks) {
            if (!clock.Advance())
                return -1;
            if (Status() != before)
                return ticks;
        }
        return -1;
    }

    // Delivers drill ticks until the other phase's timer takes over; the ticks it took, or -1.
    int TicksUntilPhaseChanges()
    {
        const std::vector<TTimer*> before = clock.ArmedTimers();
        for (int ticks = 1; ticks <= 100000; ++ticks) {
            if (!clock.Advance())
                return -1;
            if (clock.ArmedTimers() != before)
                return ticks;
        }
        return -1;
    }

    bool DrillRunning() const { return !clock.ArmedTimers().empty(); }

    ScopedFormatSettings format; // the decimal separator the window reads, for this window only
    RecordingDialogs dialogs;
    ManualTimerClock clock; // before form: made before the window's timers, gone after them
    std::unique_ptr<TfrmMain> form;
};
