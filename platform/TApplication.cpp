#include "platform/TApplication.h"

#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"

#include <QApplication>

TApplication* Application = nullptr;

namespace {
const QString kTitle = QStringLiteral("Quivrel");
}

TApplication::TApplication(int& argc, char** argv)
{
    // A test harness may have made Qt's application object already; then we use that one.
    if (!QCoreApplication::instance())
        fQt = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(kTitle);
    QApplication::setApplicationDisplayName(kTitle);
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
    fForms.front()->show();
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

void TApplication::ShowException(const QString& message) { ShowErrorBox(ErrorBoxText(message)); }

QString TApplication::Title() const { return kTitle; }

QString TApplication::ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
