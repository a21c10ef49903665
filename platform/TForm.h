// A top-level window built from a Designer form, with the two life-cycle events of the
// application object's windows: OnCreate once the last control exists, before the window is
// first shown, and OnDestroy before the controls go.
//
// The form's positions and sizes are laid out for a 9 pt font at 96 dots per inch, the default
// text size of the desktops it was drawn on. When the window's font is larger (a desktop set to
// large text), the whole form scales with it as it is shown, every control's place and size and
// the window's own size, so that no text is cut and no control covers another; and again
// whenever the font changes. At the designed size or smaller nothing moves.
#pragma once

#include "platform/TNotifyEvent.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <utility>
#include <vector>

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    void SetOnCreate(TNotifyEvent handler) { fOnCreate = std::move(handler); }
    void SetOnDestroy(TNotifyEvent handler) { fOnDestroy = std::move(handler); }

    // Called by the application object; errors pass to the caller.
    void DoCreate() { fOnCreate(this); }
    void DoDestroy() { fOnDestroy(this); }

    // The text size, in device-independent pixels, the form's geometry was laid out for.
    static constexpr qreal kDesignedTextPixels = 12.0; // 9 pt at 96 dpi

    // How much larger than the designed text the window's font is; 1 at the designed size or
    // below. The form's geometry is the designed one times this factor.
    qreal TextScale() const;

protected:
    bool event(QEvent* event) override;

private:
    void Scale();

    TNotifyEvent fOnCreate;
    TNotifyEvent fOnDestroy;
    // The designed geometry, taken from the form as built, before any scaling.
    bool fDesignTaken = false;
    QSize fDesignedSize;
    std::vector<std::pair<QPointer<QWidget>, QRect>> fDesignedGeometry;
    qreal fAppliedScale = 1.0;
};
