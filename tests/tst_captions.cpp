// Every text of the window shows whole and no control covers another, at the default font and
// at larger ones (a desktop set to large text): each label's text, laid out with the label's own
// font and wrapped at word boundaries to its width, must fit the label, and the painted text must
// leave no ink outside it; each button's caption must fit inside the button's frame; and no two
// controls may overlap or leave the window. CTest runs this at Qt's default scale and at twice
// that scale.
#include "ui/StatusTexts.h"
#include "ui/uMainFrm.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QtTest>

namespace {

// What lblStatus shows besides the form's own "-".

// The application fonts the window is checked at: the default and a smaller one, at which the
// window keeps its designed size; a quarter and a half larger, and the point sizes desktops
// offer as "large text".
struct FontCase {
    const char* name;
    qreal factor; // of the default font's size, or 0
    qreal points; // a size of its own, or 0
};
const FontCase kFontCases[] = {
    { "default", 1.0, 0 },
    { "0.8x", 0.8, 0 },
    { "1.25x", 1.25, 0 },
    { "1.5x", 1.5, 0 },
    { "14pt", 0, 14 },
    { "16pt", 0, 16 },
};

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
    void cleanupTestCase();
    void wholeTextShows_data();
    void wholeTextShows();
    void buttonCaptionsShow_data();
    void buttonCaptionsShow();
    void controlsApartInsideWindow_data();
    void controlsApartInsideWindow();
    void followsFontChangeWhileShown();

private:
    // The window built and shown with the application font of that case; one at a time.
    TfrmMain* FormAt(const QString& fontCase);

    QFont fDefaultFont;
    QString fFontCase;
    std::unique_ptr<TfrmMain> fForm;
};

void TestCaptions::initTestCase()
{
    fDefaultFont = QApplication::font();
}

void TestCaptions::cleanupTestCase()
{
    fForm.reset();
    QApplication::setFont(fDefaultFont);
}

TfrmMain* TestCaptions::FormAt(const QString& fontCase)
{
    if (fForm && fFontCase == fontCase)
        return fForm.get();
    fForm.reset();
    const auto* found = std::find_if(std::begin(kFontCases), std::end(kFontCases),
        [&](const FontCase& c) { return fontCase == QLatin1String(c.name); });
    if (found == std::end(kFontCases))
        return nullptr;
    QFont font = fDefaultFont;
    font.setPointSizeF(found->points > 0 ? found->points : fDefaultFont.pointSizeF() * found->factor);
    QApplication::setFont(font);
    fFontCase = fontCase;
    fForm = std::make_unique<TfrmMain>();
    fForm->show();
    if (!QTest::qWaitForWindowExposed(fForm.get()))
        return nullptr;
    qInfo("font %s, pixel ratio %g, window %d x %d", qPrintable(fForm->font().toString()),
        fForm->devicePixelRatioF(), fForm->width(), fForm->height());
    return fForm.get();
}

void TestCaptions::wholeTextShows_data()
{
    QTest::addColumn<QString>("fontCase");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    // Every label with the text the form gives it, so that a label added later is checked too.
    const TfrmMain form;
    const QList<QLabel*> labels = form.findChildren<QLabel*>();
    QVERIFY(labels.size() >= 8);
    for (const FontCase& c : kFontCases) {
        for (QLabel* label : labels)
            QTest::addRow("%s %s \"%s\"", c.name, qPrintable(label->objectName()), qPrintable(label->text()))
                << c.name << label->objectName() << label->text();
        for (const QString& text : StatusText::All)
            QTest::addRow("%s lblStatus \"%s\"", c.name, qPrintable(text)) << c.name << "lblStatus" << text;
    }
}

void TestCaptions::wholeTextShows()
{
    QFETCH(QString, fontCase);
    QFETCH(QString, label);
    QFETCH(QString, text);
    TfrmMain* form = FormAt(fontCase);
    QVERIFY(form);
    auto* shown = form->findChild<QLabel*>(label);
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

void TestCaptions::buttonCaptionsShow_data()
{
    QTest::addColumn<QString>("fontCase");
    QTest::addColumn<QString>("button");
    const TfrmMain form;
    const QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
    QVERIFY(buttons.size() >= 3);
    for (const FontCase& c : kFontCases)
        for (QPushButton* button : buttons)
            QTest::addRow(
                "%s %s \"%s\"", c.name, qPrintable(button->objectName()), qPrintable(button->text()))
                << c.name << button->objectName();
}

// A button's caption is drawn centred, on one line, in the part of the button inside its frame.
void TestCaptions::buttonCaptionsShow()
{
    QFETCH(QString, fontCase);
    QFETCH(QString, button);
    TfrmMain* form = FormAt(fontCase);
    QVERIFY(form);
    auto* shown = form->findChild<QPushButton*>(button);
    QVERIFY(shown);
    QStyleOptionButton option;
    option.initFrom(shown);
    option.text = shown->text();
    const QRect inside = shown->style()->subElementRect(QStyle::SE_PushButtonContents, &option, shown);
    const QRect needed = shown->fontMetrics().boundingRect(
        inside, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, shown->text());
    QVERIFY2(inside.contains(needed),
        qPrintable(QStringLiteral("the caption needs %1 x %2, the button has %3 x %4 inside its frame")
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(inside.width())
                       .arg(inside.height())));
}

void TestCaptions::controlsApartInsideWindow_data()
{
    QTest::addColumn<QString>("fontCase");
    for (const FontCase& c : kFontCases)
        QTest::newRow(c.name) << c.name;
}

void TestCaptions::controlsApartInsideWindow()
{
    QFETCH(QString, fontCase);
    TfrmMain* form = FormAt(fontCase);
    QVERIFY(form);
    // At the default font or a smaller one the window keeps its designed size.
    if (fontCase == QLatin1String("default") || fontCase == QLatin1String("0.8x"))
        QCOMPARE(form->size(), QSize(310, 446));
    QList<QWidget*> controls;
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            controls << child;
    QVERIFY(controls.size() >= 14);
    for (int i = 0; i < controls.size(); ++i) {
        const QRect a = controls[i]->geometry();
        QVERIFY2(form->rect().contains(a),
            qPrintable(controls[i]->objectName() + QStringLiteral(" leaves the window")));
        // An edit box shorter than its text line cuts what is typed.
        if (auto* edit = qobject_cast<QLineEdit*>(controls[i]))
            QVERIFY2(edit->minimumSizeHint().height() <= a.height(), qPrintable(edit->objectName()));
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(!a.intersects(controls[j]->geometry()),
                qPrintable(
                    controls[i]->objectName() + QStringLiteral(" overlaps ") + controls[j]->objectName()));
    }
}

// The desktop's font may change while the window is open: the form follows it both ways, and is
// back at its designed geometry when the font is.
void TestCaptions::followsFontChangeWhileShown()
{
    TfrmMain* large = FormAt(QStringLiteral("16pt"));
    QVERIFY(large);
    QHash<QString, QRect> atLarge;
    for (QWidget* child : large->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        atLarge.insert(child->objectName(), child->geometry());
    const QSize largeSize = large->size();

    TfrmMain* form = FormAt(QStringLiteral("default"));
    QVERIFY(form);
    QHash<QString, QRect> designed;
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        designed.insert(child->objectName(), child->geometry());

    QFont font = fDefaultFont;
    font.setPointSizeF(16);
    QApplication::setFont(font);
    QTRY_COMPARE(form->size(), largeSize);
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QCOMPARE(child->geometry(), atLarge.value(child->objectName()));

    QApplication::setFont(fDefaultFont);
    QTRY_COMPARE(form->size(), QSize(310, 446));
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QCOMPARE(child->geometry(), designed.value(child->objectName()));
}

QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
