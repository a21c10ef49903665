// A dialog presenter for benchmarks that run the real window: a real modal box would stall a
// run offscreen, so every box is counted and its text written to stderr instead.
#pragma once

#include "platform/Dialogs.h"

#include <cstdio>

class CountingDialogs : public DialogPresenter {
public:
    explicit CountingDialogs(const char* who)
        : fWho(who)
    {
    }

    void Show(BoxKind, const QString& title, const QString& text) override
    {
        ++count;
        std::fprintf(
            stderr, "%s: box \"%s\": %s\n", fWho, title.toUtf8().constData(), text.toUtf8().constData());
    }

    int count = 0;

private:
    const char* fWho;
    ScopedDialogPresenter fInstalled { *this };
};
