// The application object: prepares Qt and the user's number format, builds the windows handed
// to CreateForm when Run starts the event loop, and reports every error that escapes a handler
// in its error box. It owns the windows it built and destroys them when Run ends.
#pragma once

#include "platform/Dispatch.h"
#include "platform/TForm.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QApplication;

// Who the program is, handed in by its entry: what the desktop and the boxes call it and where
// its icon lies.
struct ApplicationIdentity {
    QString title; // the application's name, and the title of its message boxes
    QString desktopFileName; // the desktop entry's id, which a Wayland desktop matches windows to
    // A resource folder in the icon theme's layout: <w>x<h>/apps/<desktopFileName>.png.
    QString iconFolder;
};

class TApplication {
public:
    TApplication(int& argc, char** argv, ApplicationIdentity identity);
    // Destroys the windows left, then Qt's application object, if it made that: Qt's teardown.
    ~TApplication();

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize();

    // The window is built when Run starts, from arguments, and stored in reference.
    template <class FormClass, class... Arguments>
    void CreateForm(FormClass*& reference, Arguments... arguments)
    {
        fPendingForms.push_back([&reference, arguments...]() -> TForm* {
            reference = new FormClass(arguments...);
            return reference;
        });
    }

    // Builds the pending windows, shows the first one (the window every box belongs to) and
    // runs the event loop until it closes; then destroys the windows. Returns the exit code:
    // non-zero when a window could not be built.
    int Run();

    // Qt 6.4's teardown of a Wayland connection can wait for ever: now and then one of its event
    // threads is left waiting for a read of the connection that no thread will finish, and the
    // teardown waits for that thread. Where this is true the program bounds it (TeardownWatchdog.h).
    static bool TeardownMayHang();

    void HandleException(std::exception_ptr error);
    void ShowException(const QString& message);

    QString Title() const;

    // The show request the program was started with (Windows' STARTUPINFO show command; -1
    // where there is none), and what it does to a window already shown: SW_SHOWMAXIMIZED
    // maximises it, SW_SHOWMINNOACTIVE minimises it without activating it, anything else
    // leaves it normal.
    static int StartupShowCommand();
    static void ApplyShowRequest(QWidget* window, int showCommand);

    // The error box's text: the message with a full stop added when it is not empty and its
    // last character's code is above that of ".".
    static QString ErrorBoxText(const QString& message);

private:
    void DestroyForms();

    const ApplicationIdentity fIdentity;
    std::unique_ptr<QApplication> fQt; // null when Qt's application object came from elsewhere
    std::vector<std::function<TForm*()>> fPendingForms;
    std::vector<TForm*> fForms; // owned; the first is the main window
    ScopedExceptionHandler fErrorReporting; // HandleException, while the object lives
};

// The one application object, set while it exists.
extern TApplication* Application;
