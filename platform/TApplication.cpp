#include "platform/TApplication.h"

#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

TApplication* Application = nullptr;

namespace {

// "48x48" to 48 x 48; an empty size (Qt then reads it from the image) for any other name.
QSize SizeOfFolder(const QString& name)
{
    const QStringList sides = name.split(u'x');
    bool wideOk = false;
    bool highOk = false;
    const QSize size = sides.size() == 2 ? QSize(sides[0].toInt(&wideOk), sides[1].toInt(&highOk)) : QSize();
    return wideOk && highOk ? size : QSize();
}

} // namespace

TApplication::TApplication(int& argc, char** argv, ApplicationIdentity identity)
    : fIdentity(std::move(identity))
    , fErrorReporting([this](std::exception_ptr error) { HandleException(error); })
{
    // A test harness may have made Qt's application object already; then we use that one.
    if (!QCoreApplication::instance())
        fQt = std::make_unique<QApplication>(argc, argv);
    // The name only: a display name would make Qt append " — Quivrel" to the title bar of every
    // window, the error box's "Error" among them. The message box reads the name from here.
    QApplication::setApplicationName(fIdentity.title);
    LoadFormatSettings();
    Application = this;
}

TApplication::~TApplication()
{
    DestroyForms();
    Application = nullptr;
}

void TApplication::Initialize()
{
    // Closing the main window ends the loop.
    QApplication::setQuitOnLastWindowClosed(true);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(fIdentity.desktopFileName);

    // The executable carries its icon as resources, one image per size folder; every window
    // shows it, smallest first. Giving each image's size spares reading them all at start-up.
    std::vector<std::pair<QSize, QString>> images;
    const QDir folder(fIdentity.iconFolder);
    for (const QString& size : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = folder.filePath(
            size + QStringLiteral("/apps/") + fIdentity.desktopFileName + QStringLiteral(".png"));
        if (QFile::exists(file))
            images.emplace_back(SizeOfFolder(size), file);
    }
    std::sort(images.begin(), images.end(),
        [](const auto& a, const auto& b) { return a.first.width() < b.first.width(); });
    QIcon icon;
    for (const auto& [size, file] : images)
        icon.addFile(file, size);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

void TApplication::ApplyShowRequest(QWidget* window, int showCommand)
{
    constexpr int kShowMaximized = 3; // SW_SHOWMAXIMIZED
    constexpr int kShowMinNoActive = 7; // SW_SHOWMINNOACTIVE
    if (showCommand == kShowMaximized) {
        window->showMaximized();
    } else if (showCommand == kShowMinNoActive) {
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->showMinimized();
    }
}

int TApplication::StartupShowCommand()
{
#ifdef Q_OS_WIN
    STARTUPINFOW info {};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    if (info.dwFlags & STARTF_USESHOWWINDOW)
        return info.wShowWindow;
#endif
    return -1; // no request: a normal window
}

int TApplication::Run()
{
    for (const auto& build : fPendingForms) {
        TForm* form = nullptr;
        const bool built = Dispatch([&] {
            form = build();
            fForms.push_back(form);
            form->DoCreate();
        });
        if (!built)
            return 1; // the window is never shown; DestroyForms frees what was built
    }
    fPendingForms.clear();
    if (fForms.empty())
        return 0;
    TForm* mainWindow = fForms.front();
    SetBoxOwner(mainWindow);
    mainWindow->show();
    // Started from a shortcut set to "maximised" or "minimised": honour it once shown.
    ApplyShowRequest(mainWindow, StartupShowCommand());
    const int exitCode = QApplication::exec();
    DestroyForms();
    return exitCode;
}

void TApplication::DestroyForms()
{
    while (!fForms.empty()) {
        TForm* form = fForms.back();
        fForms.pop_back();
        Dispatch([form] { form->DoDestroy(); });
        delete form;
    }
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // the silent error
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

void TApplication::ShowException(const QString& message)
{
    ShowErrorBox(ErrorBoxText(message));
}

QString TApplication::Title() const
{
    return fIdentity.title;
}

QString TApplication::ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

bool TApplication::TeardownMayHang()
{
    return QGuiApplication::platformName() == QStringLiteral("wayland");
}
