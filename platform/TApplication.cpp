#include "platform/TApplication.h"

#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#ifdef Q_OS_WIN
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

TApplication* Application = nullptr;

namespace {
const QString kTitle = QStringLiteral("Quivrel");
}

TApplication::TApplication(int& argc, char** argv)
{
    // A test harness may have made Qt's application object already; then we use that one.
    if (!QCoreApplication::instance())
        fQt = std::make_unique<QApplication>(argc, argv);
    // The name only: a display name would make Qt append " — Quivrel" to the title bar of every
    // window, the error box's "Error" among them. The message box reads the name from here.
    QApplication::setApplicationName(kTitle);
    LoadFormatSettings();
    Application = this;
    SetExceptionHandler([this](std::exception_ptr error) { HandleException(error); });
}

TApplication::~TApplication()
{
    DestroyForms();
    SetExceptionHandler(nullptr);
    Application = nullptr;
}

void TApplication::Initialize()
{
    // Closing the main window ends the loop.
    QApplication::setQuitOnLastWindowClosed(true);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quivrel.Quivrel"));

    // The executable carries its icon as resources; every window shows it.
    QIcon icon;
    for (const int size : { 16, 24, 32, 48, 256 }) {
        const QString file = QStringLiteral(":/icons/%1x%1/apps/org.quivrel.Quivrel.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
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
    mainWindow->show();
    // Started from a shortcut set to "maximised" or "minimised": honour it once shown.
    ApplyShowRequest(mainWindow, StartupShowCommand());
    const int code = QApplication::exec();
    DestroyForms();
    return code;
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
    return kTitle;
}

QString TApplication::ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
