#include "platform/TForm.h"

#include <QEvent>
#include <QFontInfo>
#include <QtMath>

namespace {

// Scales the span [from, from + length) and rounds both of its ends, so that spans that only
// touched before still only touch: two controls that did not overlap never come to overlap.
std::pair<int, int> ScaledSpan(int from, int length, qreal scale)
{
    const int start = qRound(from * scale);
    const int end = qRound((from + length) * scale);
    return { start, end - start };
}

QRect Scaled(const QRect& rect, qreal scale)
{
    const auto [x, width] = ScaledSpan(rect.x(), rect.width(), scale);
    const auto [y, height] = ScaledSpan(rect.y(), rect.height(), scale);
    return { x, y, width, height };
}

} // namespace

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
}

qreal TForm::TextScale() const
{
    // The font's size in the window's device-independent pixels: points at the logical
    // resolution, which stays 96 dpi (72 on macOS) whatever the screen's scale factor, since
    // that scale applies to the whole window already.
    const QFontInfo info(font());
    const qreal pixels = info.pointSizeF() > 0 ? info.pointSizeF() * logicalDpiY() / 72.0 : info.pixelSize();
    return std::max<qreal>(1.0, pixels / kDesignedTextPixels);
}

bool TForm::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Polish:
        // Just before the window is first shown: the form is complete, as designed.
        if (!fDesignTaken) {
            fDesignTaken = true;
            fDesignedSize = size();
            for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                fDesignedGeometry.emplace_back(child, child->geometry());
            Scale();
        }
        break;
    case QEvent::FontChange:
        if (fDesignTaken)
            Scale();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm::Scale()
{
    const qreal scale = TextScale();
    if (qFuzzyCompare(scale, fAppliedScale))
        return;
    fAppliedScale = scale;
    for (const auto& [child, geometry] : fDesignedGeometry)
        if (child)
            child->setGeometry(Scaled(geometry, scale));
    // A maximised or full-screen window keeps the size the desktop gave it.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        resize(Scaled(QRect(QPoint(), fDesignedSize), scale).size());
}

#include "moc_TForm.cpp"
