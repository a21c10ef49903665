// Every label of the window shows its whole text: laid out with the label's own font, wrapped
// at word boundaries to the label's width, it must fit the label, and the painted text must
// leave no ink outside it. CTest runs this at Qt's default scale and at twice that scale.
#include "ui/StatusTexts.h"
#include "ui/uMainFrm.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QtTest>

namespace {

// What lblStatus shows besides the form's own "-".

// Lays the text out as a word-wrapped label does; the size the lines take.
QSizeF WrappedSize(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return { widest, height };
}

// Paints the text the way the label paints it, but on a larger canvas and without the clip that
// would hide what overflows, at the screen's pixel ratio; the rectangle (in the label's
// coordinates) that got any ink.
QRectF InkRect(QLabel* label, const QString& text)
{
    constexpr int kMargin = 40;
    const qreal ratio = label->devicePixelRatioF();
    const QRect area = label->contentsRect();
    QImage canvas(
        ((area.size() + QSize(2 * kMargin, 2 * kMargin)) * ratio), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setFont(label->font());
        label->style()->drawItemText(&painter, area.translated(kMargin, kMargin),
            int(label->alignment()) | Qt::TextWordWrap | Qt::TextDontClip, label->palette(), true, text,
            QPalette::WindowText);
    }
    int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return {};
    return QRectF(left / ratio - kMargin, top / ratio - kMargin, (right - left + 1) / ratio,
        (bottom - top + 1) / ratio);
}

} // namespace

class TestCaptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void wholeTextShows_data();
    void wholeTextShows();

private:
    std::unique_ptr<TfrmMain> fForm;
};

void TestCaptions::initTestCase()
{
    fForm = std::make_unique<TfrmMain>();
    fForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
    qInfo("font %s, pixel ratio %g", qPrintable(fForm->font().toString()), fForm->devicePixelRatioF());
}

void TestCaptions::wholeTextShows_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    // Every label with the text the form gives it, so that a label added later is checked too.
    const QList<QLabel*> labels = fForm->findChildren<QLabel*>();
    QVERIFY(labels.size() >= 8);
    for (QLabel* label : labels)
        QTest::addRow("%s \"%s\"", qPrintable(label->objectName()), qPrintable(label->text()))
            << label->objectName() << label->text();
    for (const QString& text : StatusText::All)
        QTest::addRow("lblStatus \"%s\"", qPrintable(text)) << "lblStatus" << text;
}

void TestCaptions::wholeTextShows()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    auto* shown = fForm->findChild<QLabel*>(label);
    QVERIFY(shown);
    QVERIFY(shown->wordWrap());
    const QRect area = shown->contentsRect();

    const QSizeF needed = WrappedSize(text, shown->font(), area.width());
    QVERIFY2(needed.width() <= area.width() && needed.height() <= area.height(),
        qPrintable(QStringLiteral("needs %1 x %2, shows %3 x %4")
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(area.width())
                       .arg(area.height())));

    const QString before = shown->text();
    shown->setText(text);
    QVERIFY(shown->heightForWidth(shown->width()) <= shown->height());
    shown->setText(before);

    const QRectF ink = InkRect(shown, text);
    QVERIFY(!ink.isEmpty());
    QVERIFY2(QRectF(area).contains(ink),
        qPrintable(QStringLiteral("ink at %1,%2 %3 x %4 leaves the label's %5 x %6")
                       .arg(ink.x())
                       .arg(ink.y())
                       .arg(ink.width())
                       .arg(ink.height())
                       .arg(area.width())
                       .arg(area.height())));
}

QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
